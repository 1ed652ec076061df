// Milliseconds on the monotonic clock, for deadlines that a change of the
// wall clock must not move.
#ifndef QUMO_STANDIN_COMMON_MONOTONIC_CLOCK_H_
#define QUMO_STANDIN_COMMON_MONOTONIC_CLOCK_H_

#include <time.h>

namespace qumo::common {

inline long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_MONOTONIC_CLOCK_H_
