// The demo state that qumo-serve gives a new state root: a few hundred
// disaster-recovery log records over the six weeks before now, shared
// folders, LUNs and volumes in the registry, months of hourly and daily
// snapshots on several of them (the first shared folder among them), and
// one stored retention policy with its time zone. The records are the same
// on every run apart from their distance to |now|.
#ifndef QUMO_STANDIN_TOOL_DEMO_STATE_H_
#define QUMO_STANDIN_TOOL_DEMO_STATE_H_

#include <time.h>

#include <string>

namespace qumo::tool {

// What the demo put in the state root.
struct DemoCounts {
  long long records = 0;
  long long targets = 0;
  long long snapshots = 0;
};

// The log records of the demo, oldest first, as import lines
// "LEVEL<TAB>EPOCH<TAB>USER<TAB>EVENT\n".
std::string DemoLogLines(time_t now);

// Fills the state root that QUMO_ROOT names. False, with |error| naming
// the operation that failed and the library's error state, when one
// fails; what was stored before it stays.
bool FillDemoState(time_t now, DemoCounts* counts, std::string* error);

}  // namespace qumo::tool

#endif  // QUMO_STANDIN_TOOL_DEMO_STATE_H_
