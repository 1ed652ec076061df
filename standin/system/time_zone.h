// Time zones of the stand-in: the appliance's own zone, and the one reader
// of zone texts, which the retention engine, the retention run, the time
// zone store and the tool's views all go through. The arithmetic is the
// date library's (a zone of the machine's time zone database, or a POSIX
// TZ text); nothing here reads or sets TZ but ApplianceTimeZone, which only
// reads it.
#ifndef QUMO_STANDIN_SYSTEM_TIME_ZONE_H_
#define QUMO_STANDIN_SYSTEM_TIME_ZONE_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <memory>
#include <optional>
#include <string>

namespace qumo::system {

// The appliance's time zone: TZ when it is set and not empty, else the zone
// name that /etc/localtime links to under /usr/share/zoneinfo/, else "UTC".
std::string ApplianceTimeZone();

// The longest zone text read. No zone name and no POSIX TZ text of any zone
// comes near it; a longer text is a mistake or an attack.
constexpr size_t kZoneTextMax = 255;

// The earliest and latest times a zone converts: the years 1 to 9999.
constexpr int64_t kEarliestZoneTime = -62135596800;
constexpr int64_t kLatestZoneTime = 253402300799;

// A time in a zone.
struct LocalTime {
  int64_t seconds;  // local seconds since 1970-01-01 00:00 of that zone
  long offset;      // seconds east of UTC
  std::string abbrev;
};

// A zone read from its text: a zone name of the machine's time zone
// database (Europe/Berlin, with or without a ':' before it) or a POSIX TZ
// text (CET-1CEST,M3.5.0,M10.5.0/3).
class Zone {
 public:
  // Reads |text|; nothing when it is refused, with |*why| (when not null)
  // saying why in words that end a sentence ("it holds \"..\""). Refused:
  // the empty text, a text longer than kZoneTextMax, one with a byte
  // outside printable ASCII, one that could name a file outside the zone
  // directory (a leading '/' or ":/", or ".." anywhere), a name that the
  // database lacks, and a POSIX TZ text that is malformed, has a value out
  // of range, or names a summer time without the rules of its change.
  static std::optional<Zone> Read(const std::string& text, std::string* why);

  // |when| (kEarliestZoneTime to kLatestZoneTime) in this zone.
  LocalTime At(time_t when) const;

  // The first second whose local time is |local| (local seconds since
  // 1970-01-01 00:00 of this zone) or later, and the last second whose
  // local time is |local| or earlier. Both are |local|'s own second unless
  // the clock is changed there: a skipped local time gives the second of
  // the change and the one before it, a repeated one its first and its
  // second occurrence.
  int64_t FirstAtOrAfter(int64_t local) const;
  int64_t LastAtOrBefore(int64_t local) const;

  // The POSIX TZ text that the database's file of |name| ends with, when
  // Read takes it; empty otherwise.
  static std::string PosixTextOf(const std::string& name);

 private:
  struct Rules;
  std::shared_ptr<const Rules> rules_;
};

// Why |text| cannot be stored as a target's time zone, or empty when it
// can: the empty text (the appliance's zone) and every text Zone::Read
// takes.
std::string ZoneTextRefusal(const std::string& text);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_TIME_ZONE_H_
