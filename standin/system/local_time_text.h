// The time text of the log store: local time "YYYY/MM/DD HH:MM:SS", which
// sorts in time order as plain text.
#ifndef QUMO_STANDIN_SYSTEM_LOCAL_TIME_TEXT_H_
#define QUMO_STANDIN_SYSTEM_LOCAL_TIME_TEXT_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

namespace qumo::system {

// Room for the text of any time_t, terminator included; years outside
// 0..9999 take more digits than four.
constexpr size_t kTimeTextSize = 48;

// Writes the time text of |when| into |out| (kTimeTextSize bytes) with
// localtime_r; "0000/00/00 00:00:00" when the time cannot be converted.
// Returns the length written.
size_t FormatLocalTime(time_t when, char* out);

// The same text for many times, fast: the UTC offset is looked up once per
// hour of time and the date once per day, and localtime_r is used directly
// only for an hour in which the offset changes. Reads the time zone when
// made.
class LocalTimeFormatter {
 public:
  LocalTimeFormatter();

  // The text of |when|, valid until the next call; its length in |*length|.
  const char* Format(time_t when, size_t* length);

 private:
  void LoadHour(int64_t hour);

  int64_t hour_;       // the hour (time / 3600) whose offset is known
  bool hour_uniform_;  // the offset holds for the whole hour
  long offset_;        // seconds east of UTC during that hour
  int64_t day_;        // the local day whose date text is in text_
  char text_[kTimeTextSize];
};

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_LOCAL_TIME_TEXT_H_
