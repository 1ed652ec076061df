// The source file name that log lines print: the base name of __FILE__, so
// that it reads the same whatever directory the build runs in.
#ifndef QUMO_MODULE_SOURCE_FILE_H_
#define QUMO_MODULE_SOURCE_FILE_H_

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

#endif  // QUMO_MODULE_SOURCE_FILE_H_
