// Running a piece of a test in a forked child, for what must not touch the
// test process: given-up ids, resource limits.
#ifndef QUMO_TESTS_SUPPORT_CHILD_REPORT_H_
#define QUMO_TESTS_SUPPORT_CHILD_REPORT_H_

#include <functional>
#include <string>

namespace qumo::test {

// Runs |body| in a child process, which then ends with _exit(0), and
// returns the text |body| returned; "child failed" when the child did not
// end that way.
std::string ReportFromChild(const std::function<std::string()>& body);

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_CHILD_REPORT_H_
