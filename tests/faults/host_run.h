// Running the host program for the fault tests, and watching what a request
// leaves behind: the syslog lines the host copies to standard error, the
// error state a failure reports, and the child processes a request starts.
#ifndef QUMO_TESTS_FAULTS_HOST_RUN_H_
#define QUMO_TESTS_FAULTS_HOST_RUN_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/read_file.h"

namespace qumo_fault_test {

using Env = std::vector<std::pair<std::string, std::string>>;

struct HostRun {
  int exit_status;
  std::string out;  // the answer, or the download of an export
  std::string err;
  // As qumo::test::SortLines puts |module| and |section|.
  std::vector<std::string> lines;
  std::vector<std::string> section_lines;
};

// qumo-webapi with the built module, asked |method| of |api| (the part
// after "QUMO.DisasterRecovery.") with |params| and |env| added to the
// environment.
HostRun AskHost(const std::string& api, const std::string& method,
                const std::vector<std::string>& params, const Env& env = {});

// True when this process may start the host with no root ids at all.
bool CanStartUnprivileged();

// As AskHost, but the host starts with real, effective and saved ids of
// the account "nobody", so that no privileged section can raise them.
HostRun AskUnprivilegedHost(const std::string& api, const std::string& method,
                            const std::vector<std::string>& params);

// "[0xCODE FILE:LINE]" as the error state reads after |failing_call|.
std::string ErrorStateAfter(const std::function<void()>& failing_call);

// Makes this process the reaper of orphans among its descendants, so that
// the detached child of a request ends as a child of the test.
void AdoptOrphans();

// True when this process has no child at all, running or ended.
bool NoChildLeft();

// Waits, for a generous bound, until a child ends and reaps it: its exit
// status, or -1 when none ended.
int AwaitChildExit();

// Waits for and reaps every child still there, so that a child a failed
// case left behind does not show in the next one.
void ReapChildren();

}  // namespace qumo_fault_test

#endif  // QUMO_TESTS_FAULTS_HOST_RUN_H_
