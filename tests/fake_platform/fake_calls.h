// What the fake's C functions share: the live fake, the text of their
// arguments and the failures the fake finds itself.
#ifndef QUMO_TESTS_FAKE_PLATFORM_FAKE_CALLS_H_
#define QUMO_TESTS_FAKE_PLATFORM_FAKE_CALLS_H_

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/fake_platform/fake_platform.h"

namespace qumo::test {

inline FakePlatform& LiveFake(const char* function) {
  FakePlatform* fake = FakePlatform::Installed();
  if (fake == nullptr) {
    fprintf(stderr, "fake platform: %s called with no FakePlatform alive\n",
            function);
    abort();
  }
  return *fake;
}

inline std::string ArgText(const char* text) {
  return text == nullptr ? "(null)" : text;
}

// Records a failure that the fake found, naming its own line.
#define FAKE_FAILURE(fake, code) \
  (fake).RecordFailure(          \
      ::qumo::test::ErrorState{(code), "fake_platform", __LINE__})

}  // namespace qumo::test

#endif  // QUMO_TESTS_FAKE_PLATFORM_FAKE_CALLS_H_
