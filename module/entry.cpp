/*
 * Binds seven API methods, each at version 1, to their log and retention handlers in one constant
 * table, which the host reads from the address GetAPITable returns.
 */
#include "module/entry.h"

#include "log/dr_log.h"
#include "retention/dr_retention.h"

extern "C" {

// A new row goes above the null one, with kAPITableSize raised to match, because the table ends at
// its all-zero entry.
const APITableEntry gTable[kAPITableSize] = {
    {"QUMO.DisasterRecovery.Log", 1, "list", DRLogList_v1},
    {"QUMO.DisasterRecovery.Log", 1, "export", DRLogExport_v1},
    {"QUMO.DisasterRecovery.Log", 1, "clear", DRLogClear_v1},
    {"QUMO.DisasterRecovery.Retention", 1, "get", DRRetentionGet_v1},
    {"QUMO.DisasterRecovery.Retention", 1, "get_timezone",
     DRRetentionGetTimezone_v1},
    {"QUMO.DisasterRecovery.Retention", 1, "set", DRRetentionSet_v1},
    {"QUMO.DisasterRecovery.Retention", 1, "set_timezone",
     DRRetentionSetTimezone_v1},
    {nullptr, 0, nullptr, nullptr},
};

const APITableEntry* GetAPITable(void) { return gTable; }

}  // extern "C"
