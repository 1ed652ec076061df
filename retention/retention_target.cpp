/*
 * Turns a target's type word into its table entry, works out the snapshot limit of that kind,
 * tests a policy's counts against a limit, and builds the JSON records that are exchanged as text.
 * A limit check runs in that order: find the kind, ask for its limit, then pass the limit on with
 * the counts. The record builders and the two text converters stand apart from those steps.
 * Nothing is kept between calls except constant tables.
 */
#include "retention/retention_target.h"

#include <json/reader.h>
#include <json/writer.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "nubc.h"
#include "qumo_retention.h"
#include "qumo_snapshot.h"

namespace dr {

namespace {

const char kConfigFile[] = "/etc.defaults/qumoinfo.conf";
enum { kConfigValueSize = 64 };
const long long kDefaultSnapshotLimit = 256;

// Each row fills either the query or the configuration key. SnapshotLimit relies on this: with
// both null it would pass a null key to the file lookup.
const TargetKind kTargetKinds[] = {
    {"Share", "Share#", QUMOShareSnapMaximumGet, nullptr,
     QUMORETAINERShareRetentionTargetGet,
     QUMORETAINERShareRetentionTargetDelete},
    {"Lun", "Lun#", nullptr, "max_snapshot_per_lun",
     QUMORETAINERiSCSIRetentionTargetGet,
     QUMORETAINERiSCSIRetentionTargetDelete},
    {"Volume", "Volume#", nullptr, "max_snapshots_per_volume",
     QUMORETAINERVolumeRetentionTargetGet,
     QUMORETAINERVolumeRetentionTargetDelete},
};

}  // namespace

const TargetKind* FindTargetKind(const std::string& type) {
  for (const TargetKind& kind : kTargetKinds) {
    if (type == kind.type) return &kind;
  }
  return nullptr;
}

long long SnapshotLimit(const TargetKind& kind) {
  if (kind.limit_query != nullptr) {
    return static_cast<long long>(kind.limit_query());
  }
  char value[kConfigValueSize];
  memset(value, 0, sizeof(value));
  if (NUBCFileGetKeyValue(kConfigFile, kind.limit_key, value, sizeof(value),
                          0) <= 0) {
    return kDefaultSnapshotLimit;
  }
  // Base 10 parsing stops at the first character that is not a digit, so "512 x" gives 512. A
  // value with no leading number gives 0, not the default of 256.
  return strtoll(value, nullptr, 10);
}

bool ExceedsLimit(const PolicyCounts& counts, long long limit) {
  const long long parts[] = {counts.hourly, counts.daily, counts.weekly,
                             counts.monthly, counts.yearly};
  long long sum = 0;
  for (long long part : parts) {
    // The sum is checked at each step because signed overflow is undefined in C++. With hourly at
    // 9223372036854775807 and daily at 1, the second addition overflows and the policy counts as
    // over the limit.
    if (__builtin_add_overflow(sum, part, &sum)) return true;
  }
  // Reaching the limit exactly is allowed: 12 + 3 + 1 + 0 + 0 = 16 passes a limit of 16 and
  // exceeds one of 15.
  return sum > limit;
}

Json::Value RetentionTargetId(const std::string& type,
                              const std::string& name) {
  Json::Value id(Json::objectValue);
  id["prefix"] = type + "#";
  id["name"] = name;
  return id;
}

Json::Value RetentionPolicy(const std::string& prefix, const std::string& name,
                            int policy_type, const PolicyCounts& counts,
                            long long recently) {
  Json::Value record(Json::objectValue);
  record["prefix"] = prefix;
  record["name"] = name;
  record["policyType"] = policy_type;
  // Naming Json::Int64 selects the Json::Value constructor explicitly, and the braces make the
  // compiler reject a conversion that could narrow the count.
  record["hourly"] = Json::Int64{counts.hourly};
  record["daily"] = Json::Int64{counts.daily};
  record["weekly"] = Json::Int64{counts.weekly};
  record["monthly"] = Json::Int64{counts.monthly};
  record["yearly"] = Json::Int64{counts.yearly};
  record["recently"] = Json::Int64{recently};
  return record;
}

Json::Value DefaultRetentionPolicy(const Json::Value& target_id) {
  Json::Value record(Json::objectValue);
  record["prefix"] = target_id["prefix"].asString();
  record["name"] = target_id["name"].asString();
  record["policyType"] = 0;
  record["hourly"] = 12;
  record["daily"] = 3;
  record["weekly"] = 1;
  record["monthly"] = 0;
  record["yearly"] = 0;
  // A "prefix" missing from the id reads as null and becomes empty text, which matches no kind, so
  // "recently" is then 0.
  record["recently"] = TargetSnapMaximumGet(record["prefix"].asString());
  return record;
}

// For "Lun#" and "Volume#" this calls a query, while SnapshotLimit reads the configuration file,
// so the two numbers can differ. For "Share#" both use the same query.
int TargetSnapMaximumGet(const std::string& prefix) {
  if (prefix == "Share#") return QUMOShareSnapMaximumGet();
  if (prefix == "Lun#") return QUMOiSCSISnapshotQuantityLimitGet();
  if (prefix == "Volume#") return QUMOVolumeSnapMaximumGet();
  return 0;
}

Json::Value RetentionTimezone(const std::string& type, const std::string& name,
                              const std::string& posix_tz) {
  Json::Value record(Json::objectValue);
  record["prefix"] = type + "#";
  record["name"] = name;
  record["posixTz"] = posix_tz;
  return record;
}

std::string ToJsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool FromJsonText(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["allowSingleQuotes"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowSpecialFloats"] = false;
  // Without this, text after the first complete value would be ignored, and {"a":1} x would parse
  // as if it ended at the brace.
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

}  // namespace dr
