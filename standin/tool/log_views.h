// The read-only view of the log store that the console's Log tab draws its
// histogram from: the records of a period counted by time bucket and level.
#ifndef QUMO_STANDIN_TOOL_LOG_VIEWS_H_
#define QUMO_STANDIN_TOOL_LOG_VIEWS_H_

#include <json/value.h>

#include "retention_views.h"

namespace qumo::tool {

// The records of the disaster-recovery log counted by time and level.
// |params| may hold "from" and "to" (epoch seconds, both included; absent:
// the first and the last record's time), "loglevel" (the levels counted,
// "1,3" or 2, as the web API's list takes them; absent: all three) and
// "buckets" (1 to 1000, 50 when absent). The period is cut into buckets
// of one width, a whole number of seconds, as few as that width allows:
// {"from","to","width","zone","levels":[LEVEL...],"buckets":[{"from","to",
// "fromLocal","toLocal","info","warn","error"}...]}, each bucket's "to"
// its last second (the last bucket ends at "to"), with both in the
// appliance's zone ("zone"; UTC0 for one it cannot read) as
// "YYYY-MM-DD HH:MM:SS"; no buckets for an empty log without a period.
// The times lie in the years 1 to 9999.
bool HistogramView(const Json::Value& params, Json::Value* view,
                   ViewError* error);

}  // namespace qumo::tool

#endif  // QUMO_STANDIN_TOOL_LOG_VIEWS_H_
