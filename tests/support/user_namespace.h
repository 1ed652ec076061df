// Root inside a user namespace, for the tests of code that changes its
// effective ids when the test does not run as root. The account's
// subordinate ids (/etc/subuid, /etc/subgid) give the namespace the other
// ids such a test switches to: the account itself is 0 inside, its
// subordinate ids 1 and up, nobody (65534) among them.
#ifndef QUMO_TESTS_SUPPORT_USER_NAMESPACE_H_
#define QUMO_TESTS_SUPPORT_USER_NAMESPACE_H_

#include <string>

namespace qumo::test {

// True when the process runs as root: already (real and effective ids 0),
// or, failing that, after moving itself into a new user namespace where it
// is root and the ids up to 65535 exist. False, with the reason in |why|,
// when it cannot (no namespaces allowed, no newuidmap, no subordinate ids,
// more than one thread). The move happens once a process; later calls give
// the first call's result.
bool RunAsRoot(std::string* why);

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_USER_NAMESPACE_H_
