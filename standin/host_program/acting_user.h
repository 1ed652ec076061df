// The account on whose behalf a request changes something. The host names
// it to the appliance's services in QUMO_ACTING_USER, which they write into
// the log records they make for the change (the clear's record, the record
// of a retention run that set starts, which inherits the variable).
#ifndef QUMO_STANDIN_HOST_PROGRAM_ACTING_USER_H_
#define QUMO_STANDIN_HOST_PROGRAM_ACTING_USER_H_

namespace qumo::webapi {

// Sets QUMO_ACTING_USER, whatever it held: under CGI to the account the web
// server authenticated (REMOTE_USER), or "anonymous" when it authenticated
// none; from the command line to the name of the account that runs the host
// (its real uid, so called before the ids are lowered), or "uid N" when
// that has no name.
void PublishActingUser(bool cgi);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_ACTING_USER_H_
