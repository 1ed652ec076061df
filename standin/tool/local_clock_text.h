// The views' text of a local time.
#ifndef QUMO_STANDIN_TOOL_LOCAL_CLOCK_TEXT_H_
#define QUMO_STANDIN_TOOL_LOCAL_CLOCK_TEXT_H_

#include <stdio.h>

#include <string>

#include "qumo_appliance.h"

namespace qumo::tool {

// "2027-01-03 22:01:05".
inline std::string LocalClockText(const QUMOLocalTime& local) {
  // Years are padded to four digits, so texts for the years 1 to 9999 are 19 characters long and
  // sort in the order of their local times.
  char text[64];
  snprintf(text, sizeof(text), "%04lld-%02d-%02d %02d:%02d:%02d", local.year,
           local.month, local.day, local.hour, local.minute, local.second);
  return text;
}

}  // namespace qumo::tool

#endif  // QUMO_STANDIN_TOOL_LOCAL_CLOCK_TEXT_H_
