#include "fault_switch.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "decimal.h"
#include "error_state.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

// A whole decimal integer in the range of int, an optional sign first.
bool ParseResult(const std::string& text, int* value) {
  return qumo::common::ParseDecimal(text, value,
                                    qumo::common::Sign::kPlusOrMinus);
}

// The result that |entry| (one list entry) gives |name|, when it names it.
bool EntryResult(const std::string& entry, const char* name, int failure,
                 int* result) {
  const size_t equals = entry.find('=');
  if (entry.compare(0, equals, name) != 0) return false;
  if (equals == std::string::npos) {
    *result = failure;
    return true;
  }
  return ParseResult(entry.substr(equals + 1), result);
}

// Calls |take| with each entry of the comma-separated |list| until it
// answers true; false when none does.
template <typename Take>
bool AnyEntry(const char* list, Take take) {
  const char* entry = list;
  while (true) {
    const char* comma = strchr(entry, ',');
    const size_t length =
        comma == nullptr ? strlen(entry) : static_cast<size_t>(comma - entry);
    if (take(std::string(entry, length))) return true;
    if (comma == nullptr) return false;
    entry = comma + 1;
  }
}

bool ListedResult(const char* list, const char* name, int failure,
                  int* result) {
  return AnyEntry(list, [&](const std::string& entry) {
    return EntryResult(entry, name, failure, result);
  });
}

void Pause(long milliseconds) {
  timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Sleeps for the milliseconds that QUMO_DELAY gives |function|, if any.
void DelayIfListed(const char* function) {
  const char* list = getenv("QUMO_DELAY");
  int milliseconds = 0;
  if (list == nullptr || *list == '\0' ||
      !ListedResult(list, function, 0, &milliseconds) || milliseconds <= 0) {
    return;
  }
  const int saved_errno = errno;
  Pause(milliseconds);
  errno = saved_errno;
}

// The file that QUMO_STALL gives |step|, or empty.
std::string StallFile(const char* step) {
  const char* list = getenv("QUMO_STALL");
  std::string file;
  if (list == nullptr) return file;
  const std::string prefix = std::string(step) + "=";
  AnyEntry(list, [&](const std::string& entry) {
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    file = entry.substr(prefix.size());
    return !file.empty();
  });
  return file;
}

// Holds |step| while its QUMO_STALL file exists, a minute at most.
void StallIfListed(const char* step) {
  const std::string file = StallFile(step);
  if (file.empty()) return;
  const int saved_errno = errno;
  const int fd =
      open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    constexpr long kPollMs = 5;
    constexpr long kLongestMs = 60000;
    for (long waited = 0;
         waited < kLongestMs && access(file.c_str(), F_OK) == 0;
         waited += kPollMs) {
      Pause(kPollMs);
    }
  }
  errno = saved_errno;
}

}  // namespace

bool FaultInjected(const char* function, int failure, int* result,
                   const char* file, int line) {
  DelayIfListed(function);
  const char* list = getenv("QUMO_FAIL");
  if (list == nullptr || *list == '\0' ||
      !ListedResult(list, function, failure, result)) {
    return false;
  }
  RecordFailure(QUMO_ERR_FAULT_INJECTED, file, line);
  return true;
}

void Step(const char* name) {
  DelayIfListed(name);
  StallIfListed(name);
}

}  // namespace qumo::system
