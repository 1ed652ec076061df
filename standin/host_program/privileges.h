// The host never serves as root: started with effective uid 0 it lowers its
// real and effective ids to an unprivileged account, keeping the saved ids
// 0 so that a plug-in's privileged section can raise the effective ones
// around the calls that need them, as on the appliance.
#ifndef QUMO_STANDIN_HOST_PROGRAM_PRIVILEGES_H_
#define QUMO_STANDIN_HOST_PROGRAM_PRIVILEGES_H_

#include <functional>
#include <string>

namespace qumo::webapi {

// The account: QUMO_WEBAPI_USER, else "qumo-webapi".
std::string ServiceAccountName();

// With effective uid 0: the supplementary groups become the account's
// group, then the real and effective gid and uid become the account's. Without
// it nothing changes. False with |error| set when the account is unknown, is
// root itself, or a call fails.
bool LowerPrivileges(std::string* error);

// Runs |work| with effective uid and gid 0 when LowerPrivileges lowered
// them (the saved ids are 0), and lowers them again after; otherwise just
// runs it. For the host's own housekeeping in the appliance's files.
void RunWithSavedRootIds(const std::function<void()>& work);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_PRIVILEGES_H_
