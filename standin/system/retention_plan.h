// The retention engine: which snapshots a policy keeps, and by which rules.
// The retention run and the preview both ask it.
#ifndef QUMO_APPLIANCE_SYSTEM_RETENTION_PLAN_H_
#define QUMO_APPLIANCE_SYSTEM_RETENTION_PLAN_H_

#include <time.h>

#include <string>
#include <vector>

#include "qumo_appliance.h"

namespace qumo_system {

// For each of |times| (newest first), the QUMO_KEEP_* rules that keep it;
// 0 for a snapshot to remove. The periods are counted in |zone| (a POSIX TZ
// text or zone name; empty: the appliance's own). False (error state set)
// when |times| is not newest first or |zone| names a file (IsZoneText).
bool PlanRetention(const std::vector<time_t>& times,
                   const QUMORetentionCounts& counts, const std::string& zone,
                   std::vector<unsigned>* rules);

}  // namespace qumo_system

#endif  // QUMO_APPLIANCE_SYSTEM_RETENTION_PLAN_H_
