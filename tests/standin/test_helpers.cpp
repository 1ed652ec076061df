/*
 * Turns UTC calendar fields into epoch seconds, and runs a test body in forked children,
 * collecting their exit statuses.
 */
#include "tests/standin/test_helpers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace qumo::test {

time_t Utc(int year, int month, int day, int hour, int minute) {
  struct tm fields = {};
  // struct tm counts years from 1900 and months from 0, so 2023 and March become 123 and 2.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  return timegm(&fields);
}

bool RunInChildren(int count, const std::function<int(int)>& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers the child inherited from the parent.
    if (pid == 0) _exit(body(i));
    if (pid < 0) break;
    children.push_back(pid);
  }
  bool all_passed = static_cast<int>(children.size()) == count;
  // Children already started are waited for even when a later fork failed.
  for (const pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      all_passed = false;
    }
  }
  return all_passed;
}

}  // namespace qumo::test
