// A piece of a test run in a forked child and held at a named step of the
// stand-in (QUMO_STALL), so that the test acts while the child waits there
// and then lets it go on, or kills it there.
#ifndef QUMO_TESTS_SUPPORT_HELD_STEP_H_
#define QUMO_TESTS_SUPPORT_HELD_STEP_H_

#include <sys/types.h>

#include <functional>
#include <string>

namespace qumo::test {

class HeldStep {
 public:
  // Starts |body| in a child whose QUMO_STALL names |step|, and waits until
  // the child is held there (or has ended, or a generous bound passed).
  HeldStep(const std::string& step, const std::function<std::string()>& body);
  // Kills a child still running.
  ~HeldStep();
  HeldStep(const HeldStep&) = delete;
  HeldStep& operator=(const HeldStep&) = delete;

  // Whether the child is held at the step.
  bool held() const { return held_; }

  // Lets the child go on and answers what |body| returned, or "child
  // failed" when it did not end with _exit(0) after it.
  std::string Release();

  // Kills the child where it is held, as a crash would.
  void Kill();

 private:
  std::string directory_;
  std::string file_;
  pid_t child_ = -1;
  int report_ = -1;
  bool held_ = false;
};

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_HELD_STEP_H_
