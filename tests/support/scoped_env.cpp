/*
 * Changes one environment variable on construction and puts back its earlier value or absence on
 * destruction, calling tzset after both if asked.
 */
#include "tests/support/scoped_env.h"

#include <stdlib.h>
#include <time.h>

namespace qumo::test {

ScopedEnv::ScopedEnv(const char* name, const char* value, Reread reread)
    : name_(name), reread_(reread) {
  const char* current = getenv(name);
  had_ = current != nullptr;
  // Copied before the change, since setenv may overwrite what getenv pointed to.
  if (had_) saved_ = current;
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
  RereadIfAsked();
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
  RereadIfAsked();
}

void ScopedEnv::RereadIfAsked() const {
  if (reread_ == Reread::kTimeZone) tzset();
}

}  // namespace qumo::test
