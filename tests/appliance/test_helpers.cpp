/*
 * Gives the appliance tests scoped environment variables, file reading and splitting, a dump of
 * one log and a way to run code in several processes at once. DumpDrLog has the log written to a
 * temporary file and reads it back with ReadFile and SplitLines; the other helpers stand alone.
 */
#include "tests/appliance/test_helpers.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "nubc.h"
#include "qumo_log.h"

namespace qumo_test {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* current = getenv(name);
  // An unset variable and an empty one differ, so the flag and not an empty |saved_| decides what
  // the destructor does.
  had_ = current != nullptr;
  if (had_) saved_ = current;
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without '\n' is kept: "a\nb" gives two lines, "a\n" gives one, and empty lines
    // in between stay.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    // Without a further tab the count is huge and substr stops at the end of the line. "a\t" gives
    // "a" and an empty field, and an empty line gives one empty field.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

LogDump DumpDrLog() {
  char name[4096] = {};
  if (NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)) != 0) {
    // Here -2 stands for a failure before QUMOLogGet1 was called.
    return {-2, {}};
  }
  LogDump dump;
  dump.result = QUMOLogGet1(QUMO_LOG_KIND_DR, name, "enu");
  dump.lines = SplitLines(ReadFile(name));
  unlink(name);
  return dump;
}

bool RunInChildren(int count, const std::function<int(int)>& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    // The body's result becomes the exit status, of which only the low eight bits arrive: 256
    // would count as 0.
    if (pid == 0) _exit(body(i));
    // After a failed fork the children already started are still waited for, and the short count
    // makes the result false.
    if (pid < 0) break;
    children.push_back(pid);
  }
  bool all_passed = static_cast<int>(children.size()) == count;
  for (const pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      // The loop goes on after a failure so that no child is left unreaped.
      all_passed = false;
    }
  }
  return all_passed;
}

}  // namespace qumo_test
