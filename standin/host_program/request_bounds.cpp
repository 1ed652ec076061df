#include "request_bounds.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "decimal.h"
#include "privileges.h"
#include "qumo_appliance.h"
#include "qumo_log.h"

namespace qumo::webapi {

namespace {

constexpr long kDefaultWaitMs = 10 * 1000;
constexpr long kDefaultTimeLimitMs = 5 * 60 * 1000;
constexpr int kMostRunning = 1024;
constexpr long long kMiB = 1024 * 1024;
// A list of every record takes about ten times the bytes its records take
// in the log store in address space (the dumped text, the room the module
// maps for its record views, the answer's JSON values); the budget leaves
// room above that.
constexpr long long kBudgetPerLogByte = 14;
constexpr long long kBudgetFloor = 256 * kMiB;
// So that a budget in MiB cannot overflow.
constexpr long kMostBudgetMiB = 1L << 30;

long PositiveFromEnvironment(const char* name, long fallback) {
  const char* text = getenv(name);
  long value = 0;
  if (text == nullptr ||
      !qumo::common::ParseDecimal(text, &value, qumo::common::Sign::kNone) ||
      value <= 0) {
    return fallback;
  }
  return value;
}

// The bytes the disaster-recovery log's records take in its store; 0 when
// there is no log yet or it cannot be read.
long long LogRecordBytes() {
  long long size = 0;
  // The log store is the appliance's, and so may be its directory.
  RunWithSavedRootIds([&] { size = QUMOLogRecordBytes(QUMO_LOG_KIND_DR); });
  return std::max(0LL, size);
}

long long DefaultMemoryBudget() {
  return std::max(kBudgetFloor, kBudgetPerLogByte * LogRecordBytes());
}

// MemAvailable of /proc/meminfo in bytes; -1 when it cannot be read.
long long AvailableMemory() {
  FILE* meminfo = fopen("/proc/meminfo", "re");
  if (meminfo == nullptr) return -1;
  char line[256];
  long long kib = -1;
  while (fgets(line, sizeof(line), meminfo) != nullptr) {
    if (sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
  }
  fclose(meminfo);
  return kib < 0 ? -1 : kib * 1024;
}

int DefaultMaxRunning(long long budget) {
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  long long most = processors > 0 ? processors : 1;
  const long long available = AvailableMemory();
  if (available >= 0) most = std::min(most, available / budget);
  return static_cast<int>(std::max(1LL, most));
}

}  // namespace

RequestBounds RequestBoundsFromEnvironment() {
  RequestBounds bounds;
  const long budget_mib =
      PositiveFromEnvironment("QUMO_WEBAPI_QUERY_MEMORY_MB", 0);
  bounds.memory_budget = budget_mib > 0
                             ? std::min(budget_mib, kMostBudgetMiB) * kMiB
                             : DefaultMemoryBudget();
  const long running = PositiveFromEnvironment("QUMO_WEBAPI_MAX_QUERIES", 0);
  bounds.max_running =
      running > 0
          ? static_cast<int>(std::min<long>(running, kMostRunning))
          : std::min(DefaultMaxRunning(bounds.memory_budget), kMostRunning);
  bounds.wait_ms =
      PositiveFromEnvironment("QUMO_WEBAPI_QUEUE_WAIT_MS", kDefaultWaitMs);
  bounds.time_limit_ms =
      PositiveFromEnvironment("QUMO_WEBAPI_TIME_LIMIT_MS", kDefaultTimeLimitMs);
  return bounds;
}

}  // namespace qumo::webapi
