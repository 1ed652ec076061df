// Waiting in a test for what another process does: a file, a record, a
// child's end. The bound is one only a hang reaches; it is no speed test.
#ifndef QUMO_TESTS_SUPPORT_WAIT_H_
#define QUMO_TESTS_SUPPORT_WAIT_H_

#include <chrono>
#include <functional>

namespace qumo::test {

constexpr std::chrono::milliseconds kHangLimit{60 * 1000};

// Asks |done| every 10 ms until it holds, or until |limit| has passed;
// true when it held.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = kHangLimit);

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_WAIT_H_
