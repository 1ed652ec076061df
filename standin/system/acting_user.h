// The account that the log records of a change name.
#ifndef QUMO_STANDIN_SYSTEM_ACTING_USER_H_
#define QUMO_STANDIN_SYSTEM_ACTING_USER_H_

#include <string>

namespace qumo::system {

// QUMO_ACTING_USER when it is set and not empty (the web API host sets it
// to the account that sent the request), else the name of the account of
// the process's real uid, else "uid N".
std::string ActingUser();

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_ACTING_USER_H_
