/*
 * Starts a program with its standard streams on pipes, feeds its input while collecting its
 * output, and turns the way it ended into one number. RunProgram prepares the pipes and the
 * environment, spawns the child and closes the child's pipe ends; Exchange then moves the data,
 * and only after that is the child waited for. RunWebapi builds a run with the module's arguments
 * on top of it. A run leaves SIGPIPE ignored in the test process.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

extern char** environ;

namespace qumo::test {
namespace {

std::vector<std::string> BuildEnvironment(const ProgramRun& run) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    vars[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Removals come before settings, so a name in both lists ends up set.
  for (const auto& name : run.unset_env) vars.erase(name);
  for (const auto& [name, value] : run.env) vars[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into |texts|, which must stay alive and unchanged while they are used. The
// null at the end is how posix_spawn finds the end of a list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Feeds |input| and drains both output pipes without blocking on either.
void Exchange(int in_fd, int out_fd, int err_fd, const std::string& input,
              ProgramResult* result) {
  size_t written = 0;
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    // poll skips a negative descriptor and reports no events for it, so -1 marks a closed stream
    // here as well as in the loop's condition.
    pollfd fds[3] = {
        {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) break;
    char buffer[65536];
    int* readers[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&result->out, &result->err};
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data makes read return 0,
      // which closes the stream and lets the loop end.
      if (*readers[i] < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(*readers[i], buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(*readers[i]);
        *readers[i] = -1;
      }
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      const ssize_t n =
          write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed write, as when the program has closed its input, ends only the feeding; the
      // output is still drained.
      if (n <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // With O_CLOEXEC the program keeps only the copies dup2 makes at 0, 1 and 2. If it inherited the
  // writing end of its own input, it would never see that input end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot create pipes");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!run.stdout_path.empty()) {
    // The actions run in order, so this open replaces the pipe just placed at 1. There is no
    // O_CREAT: the file must exist.
    posix_spawn_file_actions_addopen(&actions, 1, run.stdout_path.c_str(),
                                     O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (run.stdout_closed) {
    // Nothing reads the pipe: its reading end is closed before the program
    // writes.
    close(out_pipe[0]);
    // Keeps Exchange and the error path below from using the closed descriptor.
    out_pipe[0] = -1;
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // An ignored signal stays ignored across exec, and this process ignores SIGPIPE, so the child
    // needs the default action put back.
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  std::vector<std::string> args = run.args;
  std::vector<std::string> env = BuildEnvironment(run);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = 0;
  // A closed pipe must not kill the test when a program stops reading.
  signal(SIGPIPE, SIG_IGN);
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes,
                                  argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in_pipe[0]);
  // While this process held a writing end open, reading the output would never reach its end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + run.args[0]);
  }
  ProgramResult result{-1, "", ""};
  Exchange(in_pipe[1], out_pipe[0], err_pipe[0], run.input, &result);
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit code 3 gives 3; a program ended by SIGKILL (9) gives 137.
  result.exit_status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string WebapiProgram() { return QUMO_WEBAPI_PROGRAM; }
std::string ModuleFile() { return QUMO_MODULE_FILE; }
std::string ApplianceTool() { return QUMO_APPLIANCE_TOOL; }

ProgramResult RunWebapi(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
  ProgramRun run;
  run.args.push_back(WebapiProgram());
  run.args.push_back("--module");
  run.args.push_back(ModuleFile());
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = env;
  // Removed from the inherited environment only: |env| is applied afterwards, so a test can still
  // set it.
  run.unset_env = {"GATEWAY_INTERFACE"};
  return RunProgram(run);
}

}  // namespace qumo::test
