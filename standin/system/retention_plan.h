// The retention engine: which snapshots a policy keeps, and by which rules.
// The retention run and the preview both ask it.
#ifndef QUMO_STANDIN_SYSTEM_RETENTION_PLAN_H_
#define QUMO_STANDIN_SYSTEM_RETENTION_PLAN_H_

#include <time.h>

#include <vector>

#include "qumo_appliance.h"
#include "time_zone.h"

namespace qumo::system {

// True when |counts| keep no snapshot at all: every count 0 or less.
bool KeepsNothing(const QUMORetentionCounts& counts);

// For each of |times| (newest first, each within the times a zone
// converts), the QUMO_KEEP_* rules that keep it, the periods counted in
// |zone|; 0 for a snapshot to remove. Nothing but its arguments goes in.
std::vector<unsigned> PlanRetention(const std::vector<time_t>& times,
                                    const QUMORetentionCounts& counts,
                                    const Zone& zone);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_RETENTION_PLAN_H_
