#include "module/entry.h"

// Included before gStrings is defined so that the standard streams are
// initialised before the bundle is built.
#include <iostream>

#include "log/dr_log.h"
#include "retention/dr_retention.h"

extern "C" {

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

StringBundle gStrings("common", "log", "tree", nullptr, nullptr, nullptr);
