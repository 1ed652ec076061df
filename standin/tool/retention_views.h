// The read-only views of the retention store that the console shows: the
// registry with the snapshot limits, and the preview of a policy. Each is
// one JSON object, for the command line and for the CGI programs.
#ifndef QUMO_APPLIANCE_TOOL_RETENTION_VIEWS_H_
#define QUMO_APPLIANCE_TOOL_RETENTION_VIEWS_H_

#include <json/value.h>

#include <string>

namespace qumo_tool {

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

// What a policy would keep of a target's snapshots. |params| holds "type"
// and "name" (strings), the six counts "recently", "hourly", "daily",
// "weekly", "monthly" and "yearly" (integers) and optionally "posixTz" (a
// string; empty or absent: the appliance's zone). The view:
// {"type","name","posixTz","zone" (the zone counted in),"kept","removed",
//  "snapshots":[{"name","time","local","rules":[RULE...]}...] (newest
//  first; no rules: to be removed), "lastRun" (the target's last recorded
//  run, or null)}. Sets TZ for the rest of the process.
bool PreviewView(const Json::Value& params, Json::Value* view,
                 ViewError* error);

}  // namespace qumo_tool

#endif  // QUMO_APPLIANCE_TOOL_RETENTION_VIEWS_H_
