// The words for the rules that keep a snapshot (the QUMO_KEEP_* bits), as
// the retention preview names them: the policy's count names, and
// "oldest" before a periodic rule that keeps the oldest snapshot.
#ifndef QUMO_STANDIN_COMMON_RETENTION_RULES_H_
#define QUMO_STANDIN_COMMON_RETENTION_RULES_H_

#include "qumo_appliance.h"

namespace qumo::common {

struct RetentionRuleName {
  unsigned bit;  // QUMO_KEEP_*
  const char* name;
};

// In the order a snapshot's rules are listed.
inline constexpr RetentionRuleName kRetentionRuleNames[] = {
    {QUMO_KEEP_RECENTLY, "recently"},
    {QUMO_KEEP_HOURLY, "hourly"},
    {QUMO_KEEP_DAILY, "daily"},
    {QUMO_KEEP_WEEKLY, "weekly"},
    {QUMO_KEEP_MONTHLY, "monthly"},
    {QUMO_KEEP_YEARLY, "yearly"},
    {QUMO_KEEP_OLDEST_HOURLY, "oldest hourly"},
    {QUMO_KEEP_OLDEST_DAILY, "oldest daily"},
    {QUMO_KEEP_OLDEST_WEEKLY, "oldest weekly"},
    {QUMO_KEEP_OLDEST_MONTHLY, "oldest monthly"},
    {QUMO_KEEP_OLDEST_YEARLY, "oldest yearly"}};

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_RETENTION_RULES_H_
