// The pieces the retention handlers share: the target kinds, the records
// exchanged with the retention library as JSON text, and the snapshot
// limit of each kind.
#ifndef QUMO_RETENTION_RETENTION_TARGET_H_
#define QUMO_RETENTION_RETENTION_TARGET_H_

#include <json/value.h>

#include <string>

#include "qumo_retention.h"

namespace dr {

// One kind of retention target that `set` accepts.
struct TargetKind {
  const char* type;    // the "type" word of a request, e.g. "Share"
  const char* prefix;  // the word with its "#", e.g. "Share#"
  // Where the snapshot limit of `set` comes from: the query when it is not
  // null, else |limit_key| of the system configuration file.
  int (*limit_query)(void);
  const char* limit_key;
  // The registry pair a retention run of this kind receives.
  QUMORETENTIONTargetGetFunc target_get;
  QUMORETENTIONTargetDeleteFunc target_delete;
};

// The kind whose type word is exactly |type|, or null.
const TargetKind* FindTargetKind(const std::string& type);

// The snapshot limit that `set` checks a policy of |kind| against: the
// query's result, or the configuration value read with strtoll, 256 when
// the file yields no value for the key.
long long SnapshotLimit(const TargetKind& kind);

// The five periodic counts of a policy, the ones its limit applies to.
struct PolicyCounts {
  long long hourly;
  long long daily;
  long long weekly;
  long long monthly;
  long long yearly;
};

// True when the five counts add up to more than |limit|; a sum that does
// not fit in 64 bits is over every limit.
bool ExceedsLimit(const PolicyCounts& counts, long long limit);

// {"prefix": type + "#", "name": name}.
Json::Value RetentionTargetId(const std::string& type, const std::string& name);

// The policy record that `set` stores, members in the order it assigns them.
Json::Value RetentionPolicy(const std::string& prefix, const std::string& name,
                            int policy_type, const PolicyCounts& counts,
                            long long recently);

// The record `get` answers for a target with nothing stored: the id's
// "prefix" and "name", then 0, 12, 3, 1, 0, 0 and "recently" the snapshot
// maximum of the prefix.
Json::Value DefaultRetentionPolicy(const Json::Value& target_id);

// The snapshot maximum of the kind whose prefix (with its "#") is |prefix|;
// 0 for any other text.
int TargetSnapMaximumGet(const std::string& prefix);

// {"prefix": type + "#", "name": name, "posixTz": posix_tz}.
Json::Value RetentionTimezone(const std::string& type, const std::string& name,
                              const std::string& posix_tz);

// |value| as one line of JSON text, non-ASCII characters written as they are.
std::string ToJsonText(const Json::Value& value);

// Parses |text| as one complete JSON text into |value|; false when it is not
// valid JSON (|value| is then unspecified).
bool FromJsonText(const std::string& text, Json::Value* value);

}  // namespace dr

#endif  // QUMO_RETENTION_RETENTION_TARGET_H_
