// The module's system-log lines: each begins with the base name of the
// source file and the line number, "file:line ", so that it reads the same
// whatever directory the build runs in.
#ifndef QUMO_BASE_SYSLOG_LINE_H_
#define QUMO_BASE_SYSLOG_LINE_H_

#include <syslog.h>

namespace dr {

constexpr const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace dr

#define DR_SOURCE_FILE (::dr::BaseName(__FILE__))

// syslog with the "file:line " prefix that every module line begins with.
#define DR_SYSLOG(priority, format, ...) \
  syslog((priority), "%s:%d " format, DR_SOURCE_FILE, __LINE__, ##__VA_ARGS__)

#endif  // QUMO_BASE_SYSLOG_LINE_H_
