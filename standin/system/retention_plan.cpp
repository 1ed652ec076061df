#include "retention_plan.h"

#include <stdint.h>

#include <unordered_set>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "time_zone.h"

namespace qumo_system {
namespace {

// The local calendar fields a period is made of.
struct LocalFields {
  int64_t year;
  int month;  // 0..11
  int day;    // 1..31
  int hour;
  int64_t iso_year;
  int iso_week;  // 1..53
};

bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The ISO week (weeks start on Monday; week 1 holds the year's first
// Thursday) of the day |yday| (0-based) of |year| whose weekday is |wday|
// (0 = Sunday).
void IsoWeek(int64_t year, int yday, int wday, LocalFields* fields) {
  const int monday_based = (wday + 6) % 7;
  int thursday = yday - monday_based + 3;
  int64_t iso_year = year;
  if (thursday < 0) {
    --iso_year;
    thursday += IsLeapYear(iso_year) ? 366 : 365;
  } else if (thursday >= (IsLeapYear(year) ? 366 : 365)) {
    thursday -= IsLeapYear(year) ? 366 : 365;
    ++iso_year;
  }
  fields->iso_year = iso_year;
  fields->iso_week = thursday / 7 + 1;
}

LocalFields LocalFieldsOf(time_t when) {
  struct tm local = {};
  LocalFields fields = {};
  if (localtime_r(&when, &local) == nullptr) return fields;
  fields.year = int64_t{local.tm_year} + 1900;
  fields.month = local.tm_mon;
  fields.day = local.tm_mday;
  fields.hour = local.tm_hour;
  IsoWeek(fields.year, local.tm_yday, local.tm_wday, &fields);
  return fields;
}

// One periodic rule: its bit, its count and the key of a time's period.
struct PeriodRule {
  unsigned bit;
  long long count;
  int64_t (*key)(const LocalFields&);
};

int64_t YearKey(const LocalFields& f) { return f.year; }
int64_t MonthKey(const LocalFields& f) { return f.year * 12 + f.month; }
int64_t WeekKey(const LocalFields& f) { return f.iso_year * 54 + f.iso_week; }
int64_t DayKey(const LocalFields& f) { return MonthKey(f) * 32 + f.day; }
int64_t HourKey(const LocalFields& f) { return DayKey(f) * 24 + f.hour; }

// Keeps the newest snapshot of each of the |rule.count| most recent periods
// that hold a snapshot. A period's snapshots need not be adjacent: where
// the clock is set back at midnight, a day comes twice.
void ApplyPeriodRule(const PeriodRule& rule,
                     const std::vector<LocalFields>& fields,
                     std::vector<unsigned>* rules) {
  std::unordered_set<int64_t> seen;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (static_cast<long long>(seen.size()) >= rule.count) return;
    if (seen.insert(rule.key(fields[i])).second) (*rules)[i] |= rule.bit;
  }
}

}  // namespace

bool PlanRetention(const std::vector<time_t>& times,
                   const QUMORetentionCounts& counts, const std::string& zone,
                   std::vector<unsigned>* rules) {
  if (!IsZoneText(zone)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return false;
  }
  for (size_t i = 1; i < times.size(); ++i) {
    if (times[i] > times[i - 1]) {
      QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
      return false;
    }
  }
  rules->assign(times.size(), 0);
  for (size_t i = 0; i < times.size() &&
                     static_cast<long long>(i) < counts.recently;
       ++i) {
    (*rules)[i] |= QUMO_KEEP_RECENTLY;
  }
  std::vector<LocalFields> fields;
  fields.reserve(times.size());
  {
    const ScopedTimeZone in_zone(zone);
    for (time_t when : times) fields.push_back(LocalFieldsOf(when));
  }
  const PeriodRule periodic[] = {
      {QUMO_KEEP_HOURLY, counts.hourly, HourKey},
      {QUMO_KEEP_DAILY, counts.daily, DayKey},
      {QUMO_KEEP_WEEKLY, counts.weekly, WeekKey},
      {QUMO_KEEP_MONTHLY, counts.monthly, MonthKey},
      {QUMO_KEEP_YEARLY, counts.yearly, YearKey},
  };
  for (const PeriodRule& rule : periodic) {
    ApplyPeriodRule(rule, fields, rules);
  }
  return true;
}

}  // namespace qumo_system

QUMO_EXPORT int QUMORetentionPlanKeep(const time_t* times, size_t count,
                                      const QUMORetentionCounts* counts,
                                      const char* posix_tz, unsigned* rules) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if ((times == nullptr && count != 0) || counts == nullptr ||
      (rules == nullptr && count != 0)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  std::vector<unsigned> planned;
  if (!qumo_system::PlanRetention(std::vector<time_t>(times, times + count),
                                  *counts, posix_tz == nullptr ? "" : posix_tz,
                                  &planned)) {
    return -1;
  }
  for (size_t i = 0; i < count; ++i) rules[i] = planned[i];
  return 0;
}
