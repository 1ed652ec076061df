// The base library: the error state, configuration files, temporary
// files, detached children and upper-casing UTF-8 text.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include <string>

#include "nubc.h"
#include "tests/fake_platform/fake_calls.h"

using qumo::test::ArgText;
using qumo::test::FakePlatform;
using qumo::test::LiveFake;

namespace {

// Points the standard streams away from the test, so a detached child does not hold the test's
// output pipes open and a reader there can reach end of file. When /dev/null cannot be opened, the
// streams stay as they are.
void ToDevNull() {
  const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    dup2(fd, standard);
  }
  close(fd);
}

// The upper-case form of |src|, or false when it is not UTF-8.
bool UpperCase(const char* src, std::string* upper) {
  // The locale is made once and kept for the life of the process. uselocale switches the calling
  // thread only, so the program's own locale and other threads are not touched.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return false;
  const locale_t saved = uselocale(utf8);
  mbstate_t in = {};
  const char* p = src;
  const char* const end = src + strlen(src);
  bool valid = true;
  while (p < end) {
    wchar_t wide = 0;
    const size_t length = mbrtowc(&wide, p, end - p, &in);
    // -1 is an invalid sequence and -2 one cut off by the end of the text; both make the whole
    // text fail. What was already appended to upper stays there, so the caller must ignore it on
    // false.
    if (length == static_cast<size_t>(-1) ||
        length == static_cast<size_t>(-2) || length == 0) {
      valid = false;
      break;
    }
    char bytes[MB_LEN_MAX];
    mbstate_t out = {};
    const size_t written = wcrtomb(bytes, towupper(wide), &out);
    if (written == static_cast<size_t>(-1)) {
      valid = false;
      break;
    }
    // The upper-case character may take a different number of bytes than the source, so written
    // and length advance separately.
    upper->append(bytes, written);
    p += length;
  }
  // Failures leave the loop by break rather than return, so the thread's locale is put back on
  // every path after the switch.
  uselocale(saved);
  return valid;
}

}  // namespace

extern "C" {

int NUBCErrGet(void) {
  FakePlatform& fake = LiveFake(__func__);
  // The call is recorded, but the answer is dropped: the result comes from the error state.
  fake.Enter(__func__, {});
  return fake.error_state().code;
}

const char* NUBCErrorGetFile(void) {
  FakePlatform& fake = LiveFake(__func__);
  fake.Enter(__func__, {});
  // The interned copy keeps the pointer usable after a later failure replaces the error state.
  return fake.InternedFile(fake.error_state().file);
}

int NUBCErrorGetLine(void) {
  FakePlatform& fake = LiveFake(__func__);
  fake.Enter(__func__, {});
  return fake.error_state().line;
}

int NUBCFileGetKeyValue(const char* file, const char* key, char* value,
                        size_t size, int flags) {
  FakePlatform& fake = LiveFake(__func__);
  const FakePlatform::Answer answer =
      fake.Enter(__func__, {ArgText(file), ArgText(key), std::to_string(size),
                            std::to_string(flags)});
  // An injected answer comes before the argument checks and leaves value unwritten.
  if (answer.injected) return answer.result;
  if (file == nullptr || key == nullptr || value == nullptr || size == 0 ||
      flags != 0) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  const auto found_file = fake.config().find(file);
  if (found_file == fake.config().end()) {
    FAKE_FAILURE(fake, qumo::test::kFakeMissing);
    return -1;
  }
  const auto found = found_file->second.find(key);
  // An unknown file is a failure, but an unknown key in a known file gives an empty text and 0.
  const std::string text =
      found == found_file->second.end() ? "" : found->second;
  // A long value is cut to fit: "hello" with size 4 stores "hel" and returns 3.
  const size_t length = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(value, text.data(), length);
  value[length] = '\0';
  return static_cast<int>(length);
}

int NUBCFileITmpName(const char* prefix, char* name, size_t size) {
  FakePlatform& fake = LiveFake(__func__);
  const FakePlatform::Answer answer =
      fake.Enter(__func__, {ArgText(prefix), std::to_string(size)});
  if (answer.injected) return answer.result;
  if (prefix == nullptr || name == nullptr) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  // The prefix's base name, in the fake's own directory.
  const char* base = strrchr(prefix, '/');
  std::string pattern = fake.ScratchDirectory() + "/" +
                        (base != nullptr ? base + 1 : prefix) + "XXXXXX";
  // Checked before mkostemp, so a buffer that is too small leaves no file behind.
  if (pattern.size() + 1 > size) {
    FAKE_FAILURE(fake, qumo::test::kFakeNoRoom);
    return -1;
  }
  const int fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd < 0) {
    FAKE_FAILURE(fake, qumo::test::kFakeSystemCall);
    return -1;
  }
  // The empty file stays on disk, which keeps the name reserved for the caller.
  close(fd);
  memcpy(name, pattern.c_str(), pattern.size() + 1);
  return 0;
}

// Forks twice, so the working child is not the caller's own and the caller never has to reap it.
// The child gets 0, the caller 1, or -1 on failure. The pipe carries the child's recorded calls
// back to the fake.
int NUBCProcForkChildNoWait(void) {
  FakePlatform& fake = LiveFake(__func__);
  const FakePlatform::Answer answer = fake.Enter(__func__, {});
  if (answer.injected) return answer.result;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    FAKE_FAILURE(fake, qumo::test::kFakeSystemCall);
    return -1;
  }
  const pid_t middle = fork();
  if (middle < 0) {
    close(ends[0]);
    close(ends[1]);
    FAKE_FAILURE(fake, qumo::test::kFakeSystemCall);
    return -1;
  }
  if (middle == 0) {
    close(ends[0]);
    const pid_t child = fork();
    if (child == 0) {
      ToDevNull();
      fake.BecomeChild(ends[1]);
      return 0;
    }
    // _exit runs no exit handlers and does not flush the stdio buffers copied from the caller. The
    // status tells the caller whether the second fork worked.
    _exit(child < 0 ? 1 : 0);
  }
  // With this copy left open, TakeChildCalls would never see the end of the pipe.
  close(ends[1]);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(middle, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    close(ends[0]);
    FAKE_FAILURE(fake, qumo::test::kFakeSystemCall);
    return -1;
  }
  // The fake now owns the read end and closes it in TakeChildCalls or its destructor.
  fake.AddChild(ends[0]);
  return 1;
}

int NUBCUnicodeUTF8StrUpper(const char* src, char* dst, size_t size) {
  FakePlatform& fake = LiveFake(__func__);
  const FakePlatform::Answer answer =
      fake.Enter(__func__, {ArgText(src), std::to_string(size)});
  if (answer.injected) return answer.result;
  std::string upper;
  // The null tests come first, so UpperCase never sees a null src.
  if (src == nullptr || dst == nullptr || !UpperCase(src, &upper)) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  // size includes the final zero byte: "abc" needs 4, while the result is 3. On failure dst is not
  // written.
  if (upper.size() + 1 > size) {
    FAKE_FAILURE(fake, qumo::test::kFakeNoRoom);
    return -1;
  }
  memcpy(dst, upper.c_str(), upper.size() + 1);
  return static_cast<int>(upper.size());
}

}  // extern "C"
