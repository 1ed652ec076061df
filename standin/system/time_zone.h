// Time zones of the retention engine: the appliance's own zone and a POSIX
// TZ text put in force for a while.
#ifndef QUMO_APPLIANCE_SYSTEM_TIME_ZONE_H_
#define QUMO_APPLIANCE_SYSTEM_TIME_ZONE_H_

#include <string>

namespace qumo_system {

// The appliance's time zone: TZ when it is set and not empty, else the zone
// name that /etc/localtime links to under /usr/share/zoneinfo/, else "UTC".
std::string ApplianceTimeZone();

// True when the C library reads |zone| as a POSIX TZ text or as a zone of
// the zone directory: it must not name a file elsewhere (a leading '/',
// ":/" or a ".." anywhere), since a zone given by a request must not make
// the appliance open a file of its choice.
bool IsZoneText(const std::string& zone);

// Puts |zone| in force as TZ (tzset) while the object lives and restores
// TZ as it was (set, empty or unset) afterwards. An empty |zone| stands for
// the appliance's own zone. The C library reads POSIX TZ texts and zone
// names; a text it cannot read counts as UTC.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_;
  std::string saved_;
};

}  // namespace qumo_system

#endif  // QUMO_APPLIANCE_SYSTEM_TIME_ZONE_H_
