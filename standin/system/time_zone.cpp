#include "time_zone.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"

namespace qumo_system {
namespace {

constexpr char kLocaltimeLink[] = "/etc/localtime";
// Without the leading slash, so that a relative link is read as well.
constexpr char kZoneDirectory[] = "usr/share/zoneinfo/";

// The zone name of the /etc/localtime link, or empty.
std::string LinkedZoneName() {
  char target[PATH_MAX];
  const ssize_t length = readlink(kLocaltimeLink, target, sizeof(target) - 1);
  if (length <= 0) return "";
  const std::string link(target, static_cast<size_t>(length));
  const size_t at = link.find(kZoneDirectory);
  if (at == std::string::npos) return "";
  return link.substr(at + strlen(kZoneDirectory));
}

}  // namespace

std::string ApplianceTimeZone() {
  const char* tz = getenv("TZ");
  if (tz != nullptr && tz[0] != '\0') return tz;
  const std::string linked = LinkedZoneName();
  return linked.empty() ? "UTC" : linked;
}

bool IsZoneText(const std::string& zone) {
  return zone.rfind('/', 0) != 0 && zone.rfind(":/", 0) != 0 &&
         zone.find("..") == std::string::npos;
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  const char* tz = getenv("TZ");
  had_ = tz != nullptr;
  if (had_) saved_ = tz;
  setenv("TZ", zone.empty() ? ApplianceTimeZone().c_str() : zone.c_str(), 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    setenv("TZ", saved_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace qumo_system

QUMO_EXPORT int QUMOApplianceTimeZoneGet(char* zone, size_t size) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (zone == nullptr || size == 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const std::string name = qumo_system::ApplianceTimeZone();
  if (name.size() >= size) {
    QUMO_RECORD_FAILURE(QUMO_ERR_NO_ROOM);
    return -1;
  }
  memcpy(zone, name.c_str(), name.size() + 1);
  return 0;
}
