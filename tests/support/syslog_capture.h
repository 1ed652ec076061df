// Captures what the code under test writes with syslog. Linking
// syslog_capture.cpp into a test binary replaces syslog (and the fortified
// __syslog_chk that optimised builds call) for the whole process.
//
// A detached child's lines are recorded in the child's memory, out of the
// test's reach; for those, QUMO_TEST_SYSLOG_FILE (set by ScopedSyslogFile)
// names a file to which every process of the test binary also appends each
// line, as "PID<TAB>PRIORITY<TAB>TEXT\n" in one write.
#ifndef QUMO_TESTS_SUPPORT_SYSLOG_CAPTURE_H_
#define QUMO_TESTS_SUPPORT_SYSLOG_CAPTURE_H_

#include <sys/types.h>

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

// A line read back from the file, with the process that wrote it.
struct SyslogFileLine {
  pid_t pid;
  SyslogLine line;
};

// Sets QUMO_TEST_SYSLOG_FILE to |path| while the object lives (restoring
// the earlier value after). The file is created empty and writable by every
// account, since a process may log after lowering its ids.
class ScopedSyslogFile {
 public:
  explicit ScopedSyslogFile(const std::string& path);
  ~ScopedSyslogFile();
  ScopedSyslogFile(const ScopedSyslogFile&) = delete;
  ScopedSyslogFile& operator=(const ScopedSyslogFile&) = delete;

  // The lines in the file so far, oldest first. A text that held a line
  // break comes back whole.
  std::vector<SyslogFileLine> Lines() const;

 private:
  std::string path_;
  std::string saved_;
  bool had_;
};

}  // namespace qumo_test

#endif  // QUMO_TESTS_SUPPORT_SYSLOG_CAPTURE_H_
