#include "retention_views.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <json/json.h>

#include <memory>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_snapshot.h"
#include "strict_json.h"
#include "target_kinds.h"

namespace qumo_tool {
namespace {

constexpr char kConfigFile[] = "/etc.defaults/qumoinfo.conf";
constexpr long long kDefaultPolicyLimit = 256;
enum { kConfigValueSize = 64 };

using qumo_common::TargetKind;

// The limit that the module's `set` checks a policy of |kind| against,
// read by the same rule: the snapshot maximum, or the leading number of the
// configuration value (strtoll), 256 without one. The stand-in cannot call
// the module's own reader, so the rule is repeated here on purpose.
long long PolicyLimit(const TargetKind& kind) {
  if (kind.policy_limit_key == nullptr) return kind.snapshot_max();
  char value[kConfigValueSize] = {};
  if (NUBCFileGetKeyValue(kConfigFile, kind.policy_limit_key, value,
                          sizeof(value), 0) <= 0) {
    return kDefaultPolicyLimit;
  }
  return strtoll(value, nullptr, 10);
}

bool Failed(const std::string& what, ViewError* error) {
  char place[256];
  snprintf(place, sizeof(place), " [0x%04X %s:%d]",
           static_cast<unsigned>(NUBCErrGet()), NUBCErrorGetFile(),
           NUBCErrorGetLine());
  error->usage = false;
  error->message = "cannot " + what + place;
  return false;
}

bool Refused(const std::string& why, ViewError* error) {
  error->usage = true;
  error->message = why;
  return false;
}

Json::Value ParseJson(const char* text) {
  Json::Value value;
  if (!qumo_common::ParseStrictJson(text, &value)) return Json::Value();
  return value;
}

// The last recorded run of |prefix| |name|, or null.
bool LastRun(const std::string& prefix, const std::string& name,
             Json::Value* run, ViewError* error) {
  char* text = nullptr;
  if (QUMORetentionRunsJsonGet(&text) != 0) {
    return Failed("read the retention runs", error);
  }
  const Json::Value runs = ParseJson(text);
  free(text);
  *run = Json::Value();
  for (const Json::Value& candidate : runs) {
    if (candidate["prefix"] == prefix && candidate["name"] == name) {
      *run = candidate;
    }
  }
  return true;
}

struct Snapshot {
  std::string name;
  time_t time;
};

void CollectSnapshot(const char* name, time_t when, void* context) {
  static_cast<std::vector<Snapshot>*>(context)->push_back({name, when});
}

bool ReadCounts(const Json::Value& params, QUMORetentionCounts* counts,
                ViewError* error) {
  const struct {
    const char* key;
    long long* count;
  } members[] = {{"recently", &counts->recently}, {"hourly", &counts->hourly},
                 {"daily", &counts->daily},       {"weekly", &counts->weekly},
                 {"monthly", &counts->monthly},   {"yearly", &counts->yearly}};
  for (const auto& member : members) {
    const Json::Value& value = params[member.key];
    if (!value.isInt64()) {
      return Refused(std::string("\"") + member.key +
                         "\" must be given as a whole number",
                     error);
    }
    *member.count = value.asInt64();
  }
  return true;
}

Json::Value RuleNames(unsigned rules) {
  static const struct {
    unsigned bit;
    const char* name;
  } kRules[] = {{QUMO_KEEP_RECENTLY, "recently"}, {QUMO_KEEP_HOURLY, "hourly"},
                {QUMO_KEEP_DAILY, "daily"},       {QUMO_KEEP_WEEKLY, "weekly"},
                {QUMO_KEEP_MONTHLY, "monthly"},   {QUMO_KEEP_YEARLY, "yearly"}};
  Json::Value names(Json::arrayValue);
  for (const auto& rule : kRules) {
    if (rules & rule.bit) names.append(rule.name);
  }
  return names;
}

// "2026-12-24 Thu 13:00 CET": local time in the zone now in force.
std::string LocalText(time_t when) {
  struct tm local = {};
  char text[96];
  if (localtime_r(&when, &local) == nullptr ||
      strftime(text, sizeof(text), "%Y-%m-%d %a %H:%M %Z", &local) == 0) {
    return "";
  }
  return text;
}

}  // namespace

bool RegistryView(Json::Value* view, ViewError* error) {
  *view = Json::Value(Json::objectValue);
  for (const TargetKind& kind : qumo_common::kTargetKinds) {
    Json::Value targets(Json::arrayValue);
    if (QUMOTargetList(
            kind.kind,
            [](const char* name, void* context) {
              static_cast<Json::Value*>(context)->append(name);
            },
            &targets) < 0) {
      return Failed(std::string("list the registered targets of kind ") +
                        kind.type,
                    error);
    }
    Json::Value& entry = (*view)[kind.type];
    entry["limit"] = Json::Int64(PolicyLimit(kind));
    entry["targets"] = targets;
  }
  char zone[PATH_MAX];
  if (QUMOApplianceTimeZoneGet(zone, sizeof(zone)) != 0) {
    return Failed("find the appliance's time zone", error);
  }
  (*view)["timeZone"] = zone;
  return true;
}

bool PreviewView(const Json::Value& params, Json::Value* view,
                 ViewError* error) {
  const Json::Value& type = params["type"];
  const Json::Value& name = params["name"];
  const TargetKind* kind =
      type.isString() ? qumo_common::TargetKindNamed(type.asString()) : nullptr;
  if (kind == nullptr) {
    return Refused("\"type\" must be " + qumo_common::TargetTypeWords("\""),
                   error);
  }
  if (!name.isString()) return Refused("\"name\" must be a string", error);
  QUMORetentionCounts counts = {};
  if (!ReadCounts(params, &counts, error)) return false;
  const Json::Value& posix_tz = params["posixTz"];
  if (!posix_tz.isNull() && !posix_tz.isString()) {
    return Refused("\"posixTz\" must be a string", error);
  }
  const std::string given = posix_tz.isString() ? posix_tz.asString() : "";
  std::string zone = given;
  if (zone.empty()) {
    char own[PATH_MAX];
    if (QUMOApplianceTimeZoneGet(own, sizeof(own)) != 0) {
      return Failed("find the appliance's time zone", error);
    }
    zone = own;
  }
  std::vector<Snapshot> snapshots;
  if (QUMOSnapshotList(kind->kind, name.asCString(), CollectSnapshot,
                       &snapshots) < 0) {
    return Failed("list the snapshots", error);
  }
  std::vector<time_t> times;
  for (const Snapshot& snapshot : snapshots) times.push_back(snapshot.time);
  std::vector<unsigned> rules(times.size(), 0);
  if (QUMORetentionPlanKeep(times.data(), times.size(), &counts, zone.c_str(),
                            rules.data()) != 0) {
    if (NUBCErrGet() == QUMO_ERR_BAD_ARGUMENT) {
      return Refused("\"posixTz\" must be a POSIX time zone text or a zone name",
                     error);
    }
    return Failed("choose the snapshots to keep", error);
  }
  Json::Value last_run;
  if (!LastRun(kind->prefix, name.asString(), &last_run, error)) return false;
  setenv("TZ", zone.c_str(), 1);
  tzset();
  *view = Json::Value(Json::objectValue);
  (*view)["type"] = kind->type;
  (*view)["name"] = name;
  (*view)["posixTz"] = given;
  (*view)["zone"] = zone;
  Json::Value list(Json::arrayValue);
  long long kept = 0;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    Json::Value entry(Json::objectValue);
    entry["name"] = snapshots[i].name;
    entry["time"] = Json::Int64(snapshots[i].time);
    entry["local"] = LocalText(snapshots[i].time);
    entry["rules"] = RuleNames(rules[i]);
    if (rules[i] != 0) ++kept;
    list.append(entry);
  }
  (*view)["kept"] = Json::Int64(kept);
  (*view)["removed"] = Json::Int64(static_cast<long long>(snapshots.size()) - kept);
  (*view)["snapshots"] = list;
  (*view)["lastRun"] = last_run;
  return true;
}

}  // namespace qumo_tool
