// The read-only views of the retention store that the console shows: the
// registry with the snapshot limits, the preview of a policy, a target's
// runs and the machine's time zones. Each is one JSON object, for the
// command line and for the CGI programs. Beside them the one action of the
// console on the stand-in itself, Run now.
#ifndef QUMO_STANDIN_TOOL_RETENTION_VIEWS_H_
#define QUMO_STANDIN_TOOL_RETENTION_VIEWS_H_

#include <json/value.h>

#include <string>

#include "target_kinds.h"

namespace qumo::tool {

// A view that could not be made: |usage| for a bad request (the message
// says what to change), otherwise a failure of the appliance (the message
// names the operation with the error state).
struct ViewError {
  bool usage = false;
  std::string message;
};

// {"Share":{"limit":N,"targets":[NAME...]},"Lun":{...},"Volume":{...},
//  "timeZone":ZONE}: the registered targets of each kind, the limit that a
// policy's five periodic counts must keep to (the shared-folder snapshot
// maximum; for LUNs and volumes the leading number of the keys of
// /etc.defaults/qumoinfo.conf, 256 without a value) and the appliance's
// time zone.
bool RegistryView(Json::Value* view, ViewError* error);

// What saving a policy would do to a target's snapshots. |params| holds
// "type" and "name" (strings), the six counts "recently", "hourly",
// "daily", "weekly", "monthly" and "yearly" (integers), and optionally
// "posixTz" (a string; empty or absent: the appliance's zone) and
// "policyType" (an integer). The snapshots and the target's runs are read
// together, so that "snapshots" and "lastRun" always belong to one state.
// The view (docs/standin.md, "Read-only views"):
// {"type","name","posixTz","zone","policyType","emptyPolicy","kept",
//  "removed","saveStartsRun","saveRemoves","summary",
//  "snapshots":[{"name","time","local","state","rules":[RULE...]}...],
//  "lastRun"}, the last run as RunsView gives it.
bool PreviewView(const Json::Value& params, Json::Value* view,
                 ViewError* error);

// The recorded runs of one target, newest first: |params| holds "type" and
// "name"; {"type","name","zone","runs":[RUN...]}, each run as the run
// records hold it with its "local" time in the appliance's zone ("zone").
bool RunsView(const Json::Value& params, Json::Value* view, ViewError* error);

// The machine's time zones with their offsets now, {"time","zones":[{"name",
// "offset","utcOffset","abbrev","posixTz"}...]}; or, when |params| holds
// "posixTz", the check of that text: {"posixTz","usable","why"} (a usable
// one with its "offset", "utcOffset" and "abbrev" now). In a usable zone
// that is not empty it also counts local times ("YYYY-MM-DD HH:MM:SS")
// into times: "from", the first second whose local time is that or later,
// and "to", the last second whose local time is that or earlier; and, with
// them or with "time" (seconds since 1970), answers the "time" and its
// "local" time, the offset being that of "time".
bool ZonesView(const Json::Value& params, Json::Value* view, ViewError* error);

// Every registered target at a glance, {"timeZone","time","nextRun",
// "targets":[{"type","name","limit","snapshots","policyStored","policy",
// "posixTz","lastRun","scheduled"}...]} in kind and name order: the stored
// policy's text parsed (null when none is stored), the stored zone text
// (null when none), the number of snapshots, the last run as RunsView
// gives it without its removed snapshots (null when none), and whether the
// schedule runs the policy (stored, of a type other than 0). "nextRun" is the
// local time of the next full hour in the appliance's zone, when the hourly
// schedule runs.
bool OverviewView(Json::Value* view, ViewError* error);

// Runs the stored policy of the target |name| of |kind| as the run a save
// starts does: the retention engine with the kind's registry callbacks. 0,
// or -1 with the error state set.
int RunStoredPolicy(const qumo::common::TargetKind& kind,
                    const std::string& name);

// Run now: |params| holds "type" and "name" of a registered target, whose
// stored policy is run at once (as the engine runs it: type 0 keeps every
// snapshot); the caller has set who
// asked (QUMO_ACTING_USER, QUMO_RUN_STARTED_BY). {"type","name","run"}, the
// run as RunsView gives it. A target that is not registered is refused.
bool RunNowAction(const Json::Value& params, Json::Value* view,
                  ViewError* error);

}  // namespace qumo::tool

#endif  // QUMO_STANDIN_TOOL_RETENTION_VIEWS_H_
