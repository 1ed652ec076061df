#include "fault_switch.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "decimal.h"
#include "error_state.h"
#include "qumo_appliance.h"

namespace qumo_system {
namespace {

// A whole decimal integer in the range of int, an optional sign first.
bool ParseResult(const std::string& text, int* value) {
  return qumo_common::ParseDecimal(text, value,
                                   qumo_common::Sign::kPlusOrMinus);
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

bool ListedResult(const char* list, const char* name, int failure,
                  int* result) {
  const char* entry = list;
  while (true) {
    const char* comma = strchr(entry, ',');
    const size_t length =
        comma == nullptr ? strlen(entry) : static_cast<size_t>(comma - entry);
    if (EntryResult(std::string(entry, length), name, failure, result)) {
      return true;
    }
    if (comma == nullptr) return false;
    entry = comma + 1;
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
  timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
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

}  // namespace qumo_system
