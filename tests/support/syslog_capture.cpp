#include "tests/support/syslog_capture.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#include <mutex>

namespace qumo_test {
namespace {

std::mutex& LinesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<SyslogLine>& Lines() {
  static std::vector<SyslogLine> lines;
  return lines;
}

void Record(int priority, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(&text[0], text.size() + 1, format, args);
  std::lock_guard<std::mutex> lock(LinesMutex());
  Lines().push_back({priority, text});
}

}  // namespace

std::vector<SyslogLine> TakeSyslogLines() {
  std::lock_guard<std::mutex> lock(LinesMutex());
  std::vector<SyslogLine> taken;
  taken.swap(Lines());
  return taken;
}

void ClearSyslogLines() { TakeSyslogLines(); }

}  // namespace qumo_test

extern "C" {

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  qumo_test::Record(priority, format, args);
  va_end(args);
}

void vsyslog(int priority, const char* format, va_list args) {
  qumo_test::Record(priority, format, args);
}

void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  qumo_test::Record(priority, format, args);
  va_end(args);
}

void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  qumo_test::Record(priority, format, args);
}

}  // extern "C"
