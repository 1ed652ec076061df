/*
 * Gives the fuzz targets their shared plumbing. The C functions at the end define the syslog entry
 * points, and all of them feed one in-process buffer through Record. TakeSyslogLines empties that
 * buffer, and CheckModuleSyslogLines does so too while testing each line's prefix. MakeStateRoot
 * creates the directory that an exit handler later removes.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>

namespace qumo_fuzz {
namespace {

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

__attribute__((format(printf, 1, 0))) void Record(const char* format,
                                                  va_list args) {
  char text[4096];
  // Text beyond 4095 bytes is cut off, and the result is still NUL-terminated.
  vsnprintf(text, sizeof(text), format, args);
  // Bounded: a long run without a check must not grow without end.
  if (Lines().size() < 1024) Lines().push_back(text);
}

std::string& RootToRemove() {
  static std::string root;
  return root;
}

void RemoveRoot() {
  if (RootToRemove().empty()) return;
  // With an error code, a failed removal is reported here instead of thrown out of an exit
  // handler.
  std::error_code ignored;
  std::filesystem::remove_all(RootToRemove(), ignored);
}

bool IsModuleLine(const std::string& line) {
  for (const char* file : {"dr_log.cpp:", "dr_retention.cpp:"}) {
    const size_t length = strlen(file);
    if (line.compare(0, length, file) != 0) continue;
    size_t at = length;
    const size_t digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    // At least one digit and then a space must follow the colon: for "dr_log.cpp:123 x", at moves
    // from 11 to 14 and finds the space, while "dr_log.cpp: x" fails.
    return at > digits && at < line.size() && line[at] == ' ';
  }
  return false;
}

}  // namespace

void Check(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "fuzz check failed: %s\n", what);
  // abort skips the atexit handlers, so the state root stays on disk after a failed check.
  abort();
}

void Check(bool condition, const std::string& what) {
  Check(condition, what.c_str());
}

std::string MakeStateRoot(const char* name) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
  if (base == nullptr) base = getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  std::string root = std::string(base) + "/" + name + ".XXXXXX";
  // mkdtemp replaces the six X's in place, so root holds the real path only from here on.
  Check(mkdtemp(&root[0]) != nullptr, "cannot create the state root");
  setenv("QUMO_ROOT", root.c_str(), 1);
  // Set before atexit: the static string is then constructed first, and so destroyed only after
  // RemoveRoot has run.
  RootToRemove() = root;
  atexit(RemoveRoot);
  return root;
}

std::vector<std::string> LeftoverLogFiles(const std::string& root) {
  std::vector<std::string> names;
  DIR* dir = opendir((root + "/tmp").c_str());
  // A tmp directory that cannot be opened counts as holding no leftovers.
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, "qumolog", 7) == 0)
      names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

std::vector<std::string> TakeSyslogLines() {
  std::vector<std::string> taken;
  // The swap leaves the shared buffer empty, so Record's limit of 1024 lines starts afresh.
  taken.swap(Lines());
  return taken;
}

void CheckModuleSyslogLines() {
  for (const std::string& line : TakeSyslogLines()) {
    Check(IsModuleLine(line),
          "a log line without the source file and line: " + line);
  }
}

}  // namespace qumo_fuzz

// The system log, kept in the process: the fuzz targets check the lines,
// and no run floods the machine's log.
extern "C" {

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  qumo_fuzz::Record(format, args);
  va_end(args);
}

__attribute__((format(printf, 2, 0))) void vsyslog(int priority,
                                                   const char* format,
                                                   va_list args) {
  qumo_fuzz::Record(format, args);
}

// With fortified headers, glibc turns syslog calls into calls of this variant, so it must record
// as well.
__attribute__((format(printf, 3, 4))) void __syslog_chk(int priority, int flag,
                                                        const char* format,
                                                        ...) {
  va_list args;
  va_start(args, format);
  qumo_fuzz::Record(format, args);
  va_end(args);
}

__attribute__((format(printf, 3, 0))) void __vsyslog_chk(int priority, int flag,
                                                         const char* format,
                                                         va_list args) {
  qumo_fuzz::Record(format, args);
}

}  // extern "C"
