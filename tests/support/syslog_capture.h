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

#include "tests/support/scoped_env.h"

namespace qumo::test {

struct SyslogLine {
  int priority;
  std::string text;
};

// The lines written since the last call, oldest first; clears the record.
std::vector<SyslogLine> TakeSyslogLines();

// Forgets every line written so far.
void ClearSyslogLines();

// Which lines ModuleLines gives besides those of the file it is asked for.
enum class OtherLines {
  // Left out: the file's tests share the process with code that may log
  // lines of its own, which are none of theirs. A line of the file with a
  // facility (the privileged section's) shows with its priority.
  kLeftOut,
  // Given whole after "without prefix: ", so that a line no case expects
  // fails the case. The privileged section's lines, which carry a facility,
  // are left out, the file's own too: the section's own tests check them.
  kShown,
  // Left out as with kLeftOut, and the privileged section's lines too,
  // which tell the ids the test runs with (raised as root, refused
  // otherwise): for a case about what the module itself logs.
  kSectionLeftOut,
};

// The lines that the module's source |file| ("dr_log.cpp") wrote since the
// last call, oldest first; clears the record. Each "FILE:LINE TEXT" comes
// back as "FILE TEXT", so that tests need not know line numbers. The
// module writes its failures at LOG_ERR; a line at another priority comes
// with it in front ("info: FILE TEXT"), so that it differs from an error.
std::vector<std::string> ModuleLines(const std::string& file,
                                     OtherLines others = OtherLines::kLeftOut);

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
  ScopedSyslogFile(const ScopedSyslogFile&) = delete;
  ScopedSyslogFile& operator=(const ScopedSyslogFile&) = delete;

  // The lines in the file so far, oldest first. A text that held a line
  // break comes back whole.
  std::vector<SyslogFileLine> Lines() const;

 private:
  std::string path_;
  ScopedEnv variable_;
};

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_SYSLOG_CAPTURE_H_
