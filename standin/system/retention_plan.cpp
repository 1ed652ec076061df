#include "retention_plan.h"

#include <date/date.h>
#include <date/iso_week.h>
#include <stdint.h>

#include <chrono>
#include <exception>
#include <unordered_set>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"

namespace qumo::system {
namespace {

// The keys of the periods a time falls in, in local time: hours, days, ISO
// weeks (from Monday), months and years. Two times share a period exactly
// when they share its key.
struct PeriodKeys {
  int64_t hour;
  int64_t day;
  int64_t week;
  int64_t month;
  int64_t year;
};

PeriodKeys PeriodKeysOf(const LocalTime& local) {
  using std::chrono::seconds;
  const date::local_seconds at{seconds{local.seconds}};
  const date::local_days day = date::floor<date::days>(at);
  const date::year_month_day ymd{day};
  const iso_week::year_weeknum_weekday week{day};
  const int64_t year = static_cast<int>(ymd.year());
  const int64_t month = year * 12 + static_cast<unsigned>(ymd.month());
  return {date::floor<std::chrono::hours>(at).time_since_epoch().count(),
          day.time_since_epoch().count(),
          int64_t{static_cast<int>(week.year())} * 54 +
              static_cast<unsigned>(week.weeknum()),
          month, year};
}

// One periodic rule: its bit, its count and the key of a time's period.
struct PeriodRule {
  unsigned bit;
  long long count;
  int64_t PeriodKeys::*key;
};

// Keeps the newest snapshot of each of the |rule.count| most recent periods
// that hold a snapshot. A period's snapshots need not be adjacent: where
// the clock is set back at midnight, a day comes twice. When fewer periods
// hold snapshots than the count allows, the oldest snapshot is kept too
// (unless it is the newest of its period already), so that the history
// kept reaches as far back as there is one.
void ApplyPeriodRule(const PeriodRule& rule,
                     const std::vector<PeriodKeys>& keys,
                     std::vector<unsigned>* rules) {
  if (rule.count <= 0 || keys.empty()) return;
  std::unordered_set<int64_t> seen;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (static_cast<long long>(seen.size()) >= rule.count) return;
    if (seen.insert(keys[i].*rule.key).second) (*rules)[i] |= rule.bit;
  }
  if (static_cast<long long>(seen.size()) < rule.count &&
      ((*rules).back() & rule.bit) == 0) {
    (*rules).back() |= QUMO_KEEP_OLDEST(rule.bit);
  }
}

bool WithinZoneTimes(const std::vector<time_t>& times) {
  for (time_t when : times) {
    if (when < kEarliestZoneTime || when > kLatestZoneTime) return false;
  }
  return true;
}

bool NewestFirst(const std::vector<time_t>& times) {
  for (size_t i = 1; i < times.size(); ++i) {
    if (times[i] > times[i - 1]) return false;
  }
  return true;
}

}  // namespace

bool KeepsNothing(const QUMORetentionCounts& counts) {
  return counts.recently <= 0 && counts.hourly <= 0 && counts.daily <= 0 &&
         counts.weekly <= 0 && counts.monthly <= 0 && counts.yearly <= 0;
}

std::vector<unsigned> PlanRetention(const std::vector<time_t>& times,
                                    const QUMORetentionCounts& counts,
                                    const Zone& zone) {
  std::vector<unsigned> rules(times.size(), 0);
  for (size_t i = 0;
       i < times.size() && static_cast<long long>(i) < counts.recently; ++i) {
    rules[i] |= QUMO_KEEP_RECENTLY;
  }
  std::vector<PeriodKeys> keys;
  keys.reserve(times.size());
  for (time_t when : times) keys.push_back(PeriodKeysOf(zone.At(when)));
  const PeriodRule periodic[] = {
      {QUMO_KEEP_HOURLY, counts.hourly, &PeriodKeys::hour},
      {QUMO_KEEP_DAILY, counts.daily, &PeriodKeys::day},
      {QUMO_KEEP_WEEKLY, counts.weekly, &PeriodKeys::week},
      {QUMO_KEEP_MONTHLY, counts.monthly, &PeriodKeys::month},
      {QUMO_KEEP_YEARLY, counts.yearly, &PeriodKeys::year},
  };
  for (const PeriodRule& rule : periodic) ApplyPeriodRule(rule, keys, &rules);
  return rules;
}

}  // namespace qumo::system

QUMO_EXPORT int QUMORetentionPlanKeep(const time_t* times, size_t count,
                                      const QUMORetentionCounts* counts,
                                      const char* posix_tz, unsigned* rules) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if ((times == nullptr && count != 0) || counts == nullptr ||
      (rules == nullptr && count != 0) || posix_tz == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const std::vector<time_t> given(times, times + count);
  const std::optional<qumo::system::Zone> zone =
      qumo::system::Zone::Read(posix_tz, nullptr);
  if (!zone || !qumo::system::NewestFirst(given) ||
      !qumo::system::WithinZoneTimes(given)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  if (qumo::system::KeepsNothing(*counts)) {
    for (size_t i = 0; i < count; ++i) rules[i] = 0;
    return 1;
  }
  try {
    const std::vector<unsigned> planned =
        qumo::system::PlanRetention(given, *counts, *zone);
    for (size_t i = 0; i < count; ++i) rules[i] = planned[i];
  } catch (const std::bad_alloc&) {
    QUMO_RECORD_FAILURE(QUMO_ERR_NO_MEMORY);
    return -1;
  }
  return 0;
}
