/*
 * Defines syslog and its variants, so that calls bound to them are recorded instead of reaching
 * the system log. The four entry points all end in Record, which formats the text, appends it to a
 * file if the environment names one, and adds it to a list in memory under a mutex.
 * TakeSyslogLines empties that list, and ModuleLines and ClearSyslogLines go through it, so a line
 * is given out once. ScopedSyslogFile::Lines reads the file instead and removes nothing from it.
 */
#include "tests/support/syslog_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

#include "tests/support/module_lines.h"

namespace qumo::test {
namespace {

constexpr char kFileVariable[] = "QUMO_TEST_SYSLOG_FILE";

// A static inside the function is built at first use, so even a line logged while other globals
// are being constructed finds it ready.
std::mutex& LinesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<SyslogLine>& Lines() {
  static std::vector<SyslogLine> lines;
  return lines;
}

// One write with O_APPEND, so that lines of several processes never mix.
void AppendToFile(int priority, const std::string& text) {
  const char* path = getenv(kFileVariable);
  if (path == nullptr || *path == '\0') return;
  const std::string line = std::to_string(getpid()) + "\t" +
                           std::to_string(priority) + "\t" + text + "\n";
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  // A line that cannot be written to the file is still kept in memory by Record.
  if (fd < 0) return;
  const ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

void Record(int priority, const char* format, va_list args) {
  // Callers may check errno after logging, as the real syslog keeps it.
  const int saved_errno = errno;
  va_list copy;
  // The first vsnprintf only measures, but it uses up the list it is given; the copy leaves |args|
  // whole for the second.
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte is for the terminating null, which lands on the string's own.
  if (length > 0) vsnprintf(&text[0], text.size() + 1, format, args);
  AppendToFile(priority, text);
  {
    std::lock_guard<std::mutex> lock(LinesMutex());
    Lines().push_back({priority, text});
  }
  errno = saved_errno;
}

bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "PID<TAB>PRIORITY<TAB>TEXT" into |line|; false for a continuation.
bool ParseFileLine(const std::string& text, SyslogFileLine* line) {
  // Only the first two tabs separate, so the text may hold tabs itself. "412<TAB>3<TAB>failed"
  // gives pid 412, priority 3 and "failed".
  const size_t first = text.find('\t');
  if (first == std::string::npos) return false;
  const size_t second = text.find('\t', first + 1);
  if (second == std::string::npos) return false;
  const std::string pid = text.substr(0, first);
  const std::string priority = text.substr(first + 1, second - first - 1);
  // Checked before the conversions, since stol and stoi throw on text that does not start with a
  // number.
  if (!IsNumber(pid) || !IsNumber(priority)) return false;
  *line = {static_cast<pid_t>(std::stol(pid)),
           {std::stoi(priority), text.substr(second + 1)}};
  return true;
}

// |path| created empty and writable by every account; gives |path|.
std::string CreateOpenToAll(const std::string& path) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // The umask takes bits off the mode given to open (022 turns 0666 into 0644), and a file that
  // already exists keeps its old mode, so the mode is set explicitly.
  if (fd < 0 || fchmod(fd, 0666) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot create " + path);
  }
  close(fd);
  return path;
}

// "info: " for a line at LOG_INFO, nothing for one at LOG_ERR.
std::string PriorityShown(int priority) {
  // The whole value is compared, facility included: LOG_USER with LOG_ERR is 8 + 3 and shows as
  // "priority 11: ", not as a plain error.
  switch (priority) {
    case LOG_ERR:
      return "";
    case LOG_WARNING:
      return "warning: ";
    case LOG_INFO:
      return "info: ";
    default:
      return "priority " + std::to_string(priority) + ": ";
  }
}

}  // namespace

std::vector<std::string> ModuleLines(const std::string& file,
                                     OtherLines others) {
  std::vector<std::string> lines;
  for (const SyslogLine& line : TakeSyslogLines()) {
    const bool section = (line.priority & LOG_FACMASK) != 0;
    if (section && (others == OtherLines::kShown ||
                    others == OtherLines::kSectionLeftOut)) {
      continue;
    }
    std::string text;
    if (DropLineNumber(file, line.text, &text)) {
      lines.push_back(PriorityShown(line.priority) + text);
    } else if (line.text.compare(0, file.size(), file) == 0) {
      // Fails the test whatever |others| says, and still lists the line so that the comparison
      // shows it too.
      ADD_FAILURE() << "a line of " << file
                    << " without its line number: " << line.text;
      lines.push_back(PriorityShown(line.priority) + line.text);
    } else if (others == OtherLines::kShown) {
      lines.push_back(PriorityShown(line.priority) +
                      "without prefix: " + line.text);
    }
  }
  return lines;
}

std::vector<SyslogLine> TakeSyslogLines() {
  std::lock_guard<std::mutex> lock(LinesMutex());
  std::vector<SyslogLine> taken;
  // Taking and emptying are one step under the lock, so a line logged by another thread lands
  // either in this result or in the next.
  taken.swap(Lines());
  return taken;
}

void ClearSyslogLines() { TakeSyslogLines(); }

// |path_| is declared before |variable_|, so the file exists with its open mode before the
// environment names it.
ScopedSyslogFile::ScopedSyslogFile(const std::string& path)
    : path_(CreateOpenToAll(path)), variable_(kFileVariable, path_.c_str()) {}

std::vector<SyslogFileLine> ScopedSyslogFile::Lines() const {
  std::ifstream in(path_, std::ios::binary);
  std::vector<SyslogFileLine> lines;
  std::string text;
  while (std::getline(in, text)) {
    SyslogFileLine line;
    if (ParseFileLine(text, &line)) {
      lines.push_back(line);
    } else if (!lines.empty()) {
      // getline dropped the break, so it is put back: the text "a\nb" is read as "a" and then "b"
      // and joined again. A piece before the first full line is dropped.
      lines.back().line.text += "\n" + text;
    }
  }
  return lines;
}

}  // namespace qumo::test

extern "C" {

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  qumo::test::Record(priority, format, args);
  va_end(args);
}

void vsyslog(int priority, const char* format, va_list args) {
  qumo::test::Record(priority, format, args);
}

// The unnamed int is the fortify flag, which plays no part in recording.
void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  qumo::test::Record(priority, format, args);
  va_end(args);
}

void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  qumo::test::Record(priority, format, args);
}

}  // extern "C"
