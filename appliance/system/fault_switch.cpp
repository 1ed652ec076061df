/*
 * Looks a function name up in an environment list and sets the error state before answering yes,
 * so that the caller only has to return its failure value.
 */
#include "fault_switch.h"

#include <stdlib.h>
#include <string.h>

#include "error_state.h"
#include "qumo_appliance.h"

namespace qumo_system {
namespace {

bool ListContains(const char* list, const char* name) {
  const size_t name_length = strlen(name);
  const char* entry = list;
  while (true) {
    const char* comma = strchr(entry, ',');
    const size_t length =
        comma == nullptr ? strlen(entry) : static_cast<size_t>(comma - entry);
    // Whole entries are compared, without trimming blanks: "Get" is not found in "GetAll,Set", nor
    // "Set" in "Get, Set".
    if (length == name_length && memcmp(entry, name, length) == 0) return true;
    if (comma == nullptr) return false;
    entry = comma + 1;
  }
}

}  // namespace

bool FaultInjected(const char* function, const char* file, int line) {
  const char* list = getenv("QUMO_FAIL");
  if (list == nullptr || *list == '\0' || !ListContains(list, function)) {
    return false;
  }
  RecordFailure(QUMO_ERR_FAULT_INJECTED, file, line);
  return true;
}

}  // namespace qumo_system
