#include "stderr_log.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace qumo::webapi {

namespace {

const char kIdent[] = "qumo-webapi";

using VsyslogFunction = void (*)(int, const char*, va_list);

void ForwardToSystemLog(int priority, const char* format, ...) {
  // Without the system log's socket the C library would try to connect to
  // it again on every line (and format the line's time for nothing), and
  // drop the line: the host opens the log without LOG_CONS.
  if (access(_PATH_LOG, F_OK) != 0) return;
  const auto next =
      reinterpret_cast<VsyslogFunction>(dlsym(RTLD_NEXT, "vsyslog"));
  if (next == nullptr) return;
  va_list args;
  va_start(args, format);
  next(priority, format, args);
  va_end(args);
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void LogLine(int priority, const char* format, va_list args) {
  // Callers may read errno after logging, as after the C library's syslog;
  // %m needs it too.
  const int saved_errno = errno;
  va_list copy;
  va_copy(copy, args);
  char small[512];
  std::string message;
  const int length = vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (length >= 0 && static_cast<size_t>(length) < sizeof(small)) {
    message.assign(small, static_cast<size_t>(length));
  } else if (length >= 0) {
    message.resize(static_cast<size_t>(length) + 1);
    errno = saved_errno;
    vsnprintf(&message[0], message.size(), format, args);
    message.resize(static_cast<size_t>(length));
  }
  const std::string escaped = EscapeControlCharacters(message);
  WriteAll(STDERR_FILENO, std::string(kIdent) + "[" + std::to_string(getpid()) +
                              "]: " + escaped + "\n");
  ForwardToSystemLog(priority, "%s", escaped.c_str());
  errno = saved_errno;
}

}  // namespace
}  // namespace qumo::webapi

extern "C" {

void vsyslog(int priority, const char* format, va_list args) {
  qumo::webapi::LogLine(priority, format, args);
}

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  qumo::webapi::LogLine(priority, format, args);
  va_end(args);
}

// The fortified forms that optimised builds of the plug-in call.
void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  qumo::webapi::LogLine(priority, format, args);
}

void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  qumo::webapi::LogLine(priority, format, args);
  va_end(args);
}

}  // extern "C"
