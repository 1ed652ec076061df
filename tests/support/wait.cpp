/*
 * Polls a condition against the steady clock, which changes to the system time do not disturb.
 */
#include "tests/support/wait.h"

#include <thread>

namespace qumo::test {

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // A last check counts a condition that came true since the loop's test.
    if (std::chrono::steady_clock::now() >= give_up) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qumo::test
