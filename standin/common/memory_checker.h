// Whether this process runs under a memory checker. The address sanitizer
// reserves terabytes of address space for its shadow memory and hangs when
// its own allocations fail, and valgrind's own memory counts against a
// limit on the address space: the host sets no memory budget under either,
// and the tests whose fault cannot show there skip it.
#ifndef QUMO_STANDIN_COMMON_MEMORY_CHECKER_H_
#define QUMO_STANDIN_COMMON_MEMORY_CHECKER_H_

#include <stdlib.h>
#include <string.h>

namespace qumo::common {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// True when this process runs under valgrind, which preloads a part of its
// own, named so, into the program it checks.
inline bool UnderValgrind() {
  const char* preload = getenv("LD_PRELOAD");
  return preload != nullptr && strstr(preload, "vgpreload") != nullptr;
}

// True under either checker.
inline bool UnderMemoryChecker() {
  return kAddressSanitizer || UnderValgrind();
}

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_MEMORY_CHECKER_H_
