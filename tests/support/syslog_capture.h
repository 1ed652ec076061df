// Captures what the code under test writes with syslog. Linking
// syslog_capture.cpp into a test binary replaces syslog (and the fortified
// __syslog_chk that optimised builds call) for the whole process.
#ifndef QUMO_TESTS_SUPPORT_SYSLOG_CAPTURE_H_
#define QUMO_TESTS_SUPPORT_SYSLOG_CAPTURE_H_

#include <string>
#include <vector>

namespace qumo_test {

struct SyslogLine {
  int priority;
  std::string text;
};

// The lines written since the last call, oldest first; clears the record.
std::vector<SyslogLine> TakeSyslogLines();

// Forgets every line written so far.
void ClearSyslogLines();

}  // namespace qumo_test

#endif  // QUMO_TESTS_SUPPORT_SYSLOG_CAPTURE_H_
