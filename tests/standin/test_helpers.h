// Helpers of the stand-in appliance's own tests.
#ifndef QUMO_TESTS_STANDIN_TEST_HELPERS_H_
#define QUMO_TESTS_STANDIN_TEST_HELPERS_H_

#include <time.h>

#include <functional>

namespace qumo::test {

// The epoch seconds of |year|-|month|-|day| |hour|:|minute| UTC.
time_t Utc(int year, int month, int day, int hour, int minute);

// Runs |body| in |count| child processes at once, each given its index, and
// waits for them; true when every child exited with status 0.
bool RunInChildren(int count, const std::function<int(int)>& body);

}  // namespace qumo::test

#endif  // QUMO_TESTS_STANDIN_TEST_HELPERS_H_
