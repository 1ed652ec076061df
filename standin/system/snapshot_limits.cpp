
#include <string>
#include <string_view>

#include "decimal.h"
#include "error_state.h"
#include "export.h"
#include "key_value_file.h"
#include "qumo_appliance.h"
#include "qumo_snapshot.h"

namespace {

// The snapshot maximum stored under |key|, or the default when there is
// none that reads as a whole number of int range. Never fails, so it neither
// looks at the fault switch nor touches the error state.
int SnapshotMaximum(const char* key) {
  std::string value;
  {
    const qumo::system::PreservedErrorState unchanged;
    if (qumo::system::ReadKeyValue(QUMO_SNAPSHOT_LIMITS_FILE, key, &value) !=
        qumo::system::KeyValueRead::kFound) {
      return QUMO_SNAPSHOT_DEFAULT_MAX;
    }
  }
  // White space may stand before the number, as a hand-edited file has it.
  const size_t first = value.find_first_not_of(" \t\n\v\f\r");
  int limit = 0;
  if (first == std::string::npos ||
      !qumo::common::ParseDecimal(std::string_view(value).substr(first), &limit,
                                  qumo::common::Sign::kPlusOrMinus)) {
    return QUMO_SNAPSHOT_DEFAULT_MAX;
  }
  return limit;
}

}  // namespace

QUMO_EXPORT int QUMOShareSnapMaximumGet(void) {
  return SnapshotMaximum(QUMO_SHARE_SNAPSHOT_MAX_KEY);
}

QUMO_EXPORT int QUMOiSCSISnapshotQuantityLimitGet(void) {
  return SnapshotMaximum(QUMO_LUN_SNAPSHOT_MAX_KEY);
}

QUMO_EXPORT int QUMOVolumeSnapMaximumGet(void) {
  return SnapshotMaximum(QUMO_VOLUME_SNAPSHOT_MAX_KEY);
}
