#include "local_time_text.h"

#include <stdio.h>
#include <string.h>

#include <limits>

#include "export.h"
#include "qumo_log.h"

namespace qumo::system {
namespace {

constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
constexpr size_t kFixedTextLength = 19;
constexpr int64_t kFarHour = int64_t{1} << 40;
// No time_t divides down to this value, so the first Format call cannot mistake the empty cache
// for a match.
constexpr int64_t kNoHour = std::numeric_limits<int64_t>::min();

// Division in C++ rounds towards zero, which would put times before 1970 in the wrong hour or day:
// -1 / 3600 is 0, but the hour wanted is -1.
int64_t FloorDivide(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's method).
CivilDate DateFromDays(int64_t days) {
  days += 719468;
  const int64_t era = FloorDivide(days, 146097);
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 +
                               day_of_era / 36524 - day_of_era / 146096) /
                              365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  const int day =
      static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const int month =
      static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

void PutTwoDigits(int value, char* out) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// "YYYY/MM/DD " for a year of four digits.
void PutDate(const CivilDate& date, char* out) {
  // Two pairs of digits hold only 0..9999, which LoadHour checks before the arithmetic path is
  // taken.
  const int year = static_cast<int>(date.year);
  PutTwoDigits(year / 100, out);
  PutTwoDigits(year % 100, out + 2);
  out[4] = '/';
  PutTwoDigits(date.month, out + 5);
  out[7] = '/';
  PutTwoDigits(date.day, out + 8);
  out[10] = ' ';
}

void PutClock(int64_t second_of_day, char* out) {
  const int seconds = static_cast<int>(second_of_day);
  PutTwoDigits(seconds / 3600, out);
  out[2] = ':';
  PutTwoDigits(seconds / 60 % 60, out + 3);
  out[5] = ':';
  PutTwoDigits(seconds % 60, out + 6);
  out[8] = '\0';
}

// Whether the offset arithmetic gives what localtime_r gave for |when|;
// it does not in time zones that count leap seconds.
bool ArithmeticMatches(time_t when, const struct tm& local) {
  const int64_t shifted = static_cast<int64_t>(when) + local.tm_gmtoff;
  const int64_t days = FloorDivide(shifted, kSecondsPerDay);
  const int64_t second_of_day = shifted - days * kSecondsPerDay;
  const CivilDate date = DateFromDays(days);
  return date.year == local.tm_year + 1900LL &&
         date.month == local.tm_mon + 1 && date.day == local.tm_mday &&
         second_of_day ==
             local.tm_hour * 3600LL + local.tm_min * 60 + local.tm_sec;
}

bool FourDigitYear(const struct tm& local) {
  return local.tm_year + 1900LL >= 0 && local.tm_year + 1900LL <= 9999;
}

}  // namespace

size_t FormatLocalTime(time_t when, char* out) {
  struct tm local;
  if (localtime_r(&when, &local) == nullptr) {
    memcpy(out, "0000/00/00 00:00:00", kFixedTextLength + 1);
    return kFixedTextLength;
  }
  const int length =
      snprintf(out, kTimeTextSize, "%04lld/%02d/%02d %02d:%02d:%02d",
               local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday,
               local.tm_hour, local.tm_min, local.tm_sec);
  return length > 0 ? static_cast<size_t>(length) : 0;
}

LocalTimeFormatter::LocalTimeFormatter()
    : hour_(kNoHour), hour_uniform_(false), offset_(0), day_(kNoHour) {
  tzset();
  text_[0] = '\0';
}

void LocalTimeFormatter::LoadHour(int64_t hour) {
  hour_ = hour;
  // Stays false on each early return, so such an hour goes through FormatLocalTime; hour_ is set
  // all the same, which spares a new check at the next call within it.
  hour_uniform_ = false;
  // Far from any four-digit year; keeps the arithmetic below from overflow.
  if (hour > kFarHour || hour < -kFarHour) return;
  const time_t first = static_cast<time_t>(hour * kSecondsPerHour);
  const time_t last = static_cast<time_t>(first + kSecondsPerHour - 1);
  struct tm first_local, last_local;
  if (localtime_r(&first, &first_local) == nullptr ||
      localtime_r(&last, &last_local) == nullptr) {
    return;
  }
  // Offsets change at most once in an hour; equal ends mean no change.
  hour_uniform_ = first_local.tm_gmtoff == last_local.tm_gmtoff &&
                  FourDigitYear(first_local) && FourDigitYear(last_local) &&
                  ArithmeticMatches(first, first_local) &&
                  ArithmeticMatches(last, last_local);
  offset_ = first_local.tm_gmtoff;
}

const char* LocalTimeFormatter::Format(time_t when, size_t* length) {
  const int64_t hour = FloorDivide(when, kSecondsPerHour);
  if (hour != hour_) LoadHour(hour);
  if (!hour_uniform_) {
    // FormatLocalTime overwrites the date in text_, so day_ must be forgotten, or a later call for
    // the old day would skip PutDate and show the wrong date.
    day_ = kNoHour;
    *length = FormatLocalTime(when, text_);
    return text_;
  }
  const int64_t shifted = static_cast<int64_t>(when) + offset_;
  const int64_t day = FloorDivide(shifted, kSecondsPerDay);
  // Local midnight can fall inside a UTC hour, as with an offset of 5:30, so a new day is looked
  // for even when the hour is unchanged.
  if (day != day_) {
    PutDate(DateFromDays(day), text_);
    day_ = day;
  }
  PutClock(shifted - day * kSecondsPerDay, text_ + 11);
  *length = kFixedTextLength;
  return text_;
}

}  // namespace qumo::system

QUMO_EXPORT const char* QUMOLogConvertTime1(time_t when) {
  static thread_local char text[qumo::system::kTimeTextSize];
  tzset();
  qumo::system::FormatLocalTime(when, text);
  return text;
}
