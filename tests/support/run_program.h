// Runs a program of the build (the host program, the appliance tool) the
// way a user would, and collects what it wrote.
#ifndef QUMO_TESTS_SUPPORT_RUN_PROGRAM_H_
#define QUMO_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <string>
#include <utility>
#include <vector>

namespace qumo::test {

struct ProgramResult {
  int exit_status;  // the exit code, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct ProgramRun {
  std::vector<std::string> args;  // args[0] is the program's path
  // Set (name, value) or, with an empty value, keep the variable set to "".
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  std::string input;  // written to standard input, which is then closed
  // Where standard output goes instead of into ProgramResult::out: the file
  // |stdout_path| names (opened for writing), or, with |stdout_closed|, a
  // pipe whose reading end is closed, the program getting SIGPIPE's
  // default action.
  std::string stdout_path;
  bool stdout_closed = false;
};

// Runs |run| with the current environment changed as it says and waits for
// it. Throws std::runtime_error when the program cannot be started.
ProgramResult RunProgram(const ProgramRun& run);

// The built host program, module and appliance tool.
std::string WebapiProgram();
std::string ModuleFile();
std::string ApplianceTool();

// qumo-webapi with |args| (api=..., version=..., method=..., NAME=VALUE).
ProgramResult RunWebapi(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_RUN_PROGRAM_H_
