// The kinds of retention target the stand-in knows, in one table: the
// registry's number, the word of requests and of the tool, the retention
// library's prefix, how the disaster-recovery log names a target, where the
// kind's snapshot maximum is kept, and where the limit of a policy comes
// from.
#ifndef QUMO_STANDIN_COMMON_TARGET_KINDS_H_
#define QUMO_STANDIN_COMMON_TARGET_KINDS_H_

#include <string>
#include <string_view>

#include "qumo_appliance.h"
#include "qumo_snapshot.h"

namespace qumo::common {

struct TargetKind {
  int kind;            // QUMO_TARGET_*
  const char* type;    // "Share"
  const char* prefix;  // "Share#"
  const char* noun;    // "shared folder"
  // The key of QUMO_SNAPSHOT_LIMITS_FILE that holds the snapshot maximum,
  // and the query that reads it.
  const char* snapshot_max_key;
  int (*snapshot_max)(void);
  // The limit that the module's `set` checks a policy's periodic counts
  // against: the snapshot maximum when null, else the leading number of
  // this key of /etc.defaults/qumoinfo.conf.
  const char* policy_limit_key;
};

inline constexpr TargetKind kTargetKinds[] = {
    {QUMO_TARGET_SHARE, "Share", "Share#", "shared folder",
     QUMO_SHARE_SNAPSHOT_MAX_KEY, QUMOShareSnapMaximumGet, nullptr},
    {QUMO_TARGET_LUN, "Lun", "Lun#", "LUN", QUMO_LUN_SNAPSHOT_MAX_KEY,
     QUMOiSCSISnapshotQuantityLimitGet, "max_snapshot_per_lun"},
    {QUMO_TARGET_VOLUME, "Volume", "Volume#", "volume",
     QUMO_VOLUME_SNAPSHOT_MAX_KEY, QUMOVolumeSnapMaximumGet,
     "max_snapshots_per_volume"},
};

// The kind numbered |kind|, or null.
inline const TargetKind* TargetKindOf(int kind) {
  for (const TargetKind& known : kTargetKinds) {
    if (known.kind == kind) return &known;
  }
  return nullptr;
}

// The kind whose type word is exactly |type|, or null.
inline const TargetKind* TargetKindNamed(std::string_view type) {
  for (const TargetKind& known : kTargetKinds) {
    if (type == known.type) return &known;
  }
  return nullptr;
}

// The kind whose prefix is exactly |prefix|, or null.
inline const TargetKind* TargetKindWithPrefix(std::string_view prefix) {
  for (const TargetKind& known : kTargetKinds) {
    if (prefix == known.prefix) return &known;
  }
  return nullptr;
}

// The type words for a message, quoted with |quote|: "Share, Lun or Volume".
inline std::string TargetTypeWords(const char* quote = "") {
  std::string words;
  const size_t count = sizeof(kTargetKinds) / sizeof(kTargetKinds[0]);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) words += i + 1 == count ? " or " : ", ";
    words += std::string(quote) + kTargetKinds[i].type + quote;
  }
  return words;
}

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_TARGET_KINDS_H_
