// Whether a test runs under a memory checker, for the tests whose fault
// cannot show there: the address sanitizer reserves terabytes of address
// space for its shadow memory and hangs when its own allocations fail, and
// valgrind's own memory counts against a limit on the address space. The
// host program leaves its memory budget unset under either for the same
// reasons (standin/host_program/query_worker.cpp).
#ifndef QUMO_TESTS_SUPPORT_MEMORY_CHECKER_H_
#define QUMO_TESTS_SUPPORT_MEMORY_CHECKER_H_

#include <stdlib.h>
#include <string.h>

namespace qumo::test {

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

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_MEMORY_CHECKER_H_
