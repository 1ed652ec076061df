/*
 * Starts the host program with a request built from an API name, a method and parameters, and
 * turns its exit status, output and sorted log lines into a HostRun. A second group of functions
 * follows the processes a request leaves behind through waitpid on any child. For those to see a
 * detached child, AdoptOrphans must run before that child loses its parent.
 */
#include "tests/faults/host_run.h"

#include <errno.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/appliance_records.h"
#include "tests/support/module_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/wait.h"

namespace qumo_fault_test {
namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kNobody[] = "65534";

HostRun Finish(const qumo::test::ProgramResult& result) {
  HostRun run{result.exit_status, result.out, result.err, {}, {}};
  qumo::test::SortLines(result.err, &run.lines, &run.section_lines);
  return run;
}

std::vector<std::string> RequestArgs(const std::string& api,
                                     const std::string& method,
                                     const std::vector<std::string>& params) {
  std::vector<std::string> args = {"api=QUMO.DisasterRecovery." + api,
                                   "version=1", "method=" + method};
  args.insert(args.end(), params.begin(), params.end());
  return args;
}

}  // namespace

HostRun AskHost(const std::string& api, const std::string& method,
                const std::vector<std::string>& params, const Env& env) {
  return Finish(qumo::test::RunWebapi(RequestArgs(api, method, params), env));
}

bool CanStartUnprivileged() {
  return geteuid() == 0 && access(kSetpriv, X_OK) == 0;
}

HostRun AskUnprivilegedHost(const std::string& api, const std::string& method,
                            const std::vector<std::string>& params) {
  qumo::test::ProgramRun run;
  // setpriv drops the ids and the supplementary groups, then executes the host with the arguments
  // that follow, so its options must come before the program name.
  run.args = {kSetpriv,
              std::string("--reuid=") + kNobody,
              std::string("--regid=") + kNobody,
              "--clear-groups",
              qumo::test::WebapiProgram(),
              "--module",
              qumo::test::ModuleFile()};
  const std::vector<std::string> request = RequestArgs(api, method, params);
  run.args.insert(run.args.end(), request.begin(), request.end());
  run.unset_env = {"GATEWAY_INTERFACE"};
  return Finish(qumo::test::RunProgram(run));
}

std::string ErrorStateAfter(const std::function<void()>& failing_call) {
  failing_call();
  return qumo::test::ErrorStatePlace();
}

void AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Only ECHILD means no child: waitpid gives 0 while children still run, and the id of an ended
// one, which this check thereby reaps.
bool NoChildLeft() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

int AwaitChildExit() {
  int result = -1;
  qumo::test::WaitUntil([&] {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Only 0, children still running, keeps the wait going; a reaped child or an error ends it. A
    // child ended by a signal gives -1.
    return pid != 0;
  });
  return result;
}

void ReapChildren() {
  while (!NoChildLeft() && AwaitChildExit() != -1) {
  }
}

}  // namespace qumo_fault_test
