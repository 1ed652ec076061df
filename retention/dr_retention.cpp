#include "retention/dr_retention.h"

#include <stdexcept>

void DRRetentionGet_v1(QUMO::APIRequest*, QUMO::APIResponse*) {
  throw std::logic_error("not implemented yet");
}

void DRRetentionGetTimezone_v1(QUMO::APIRequest*, QUMO::APIResponse*) {
  throw std::logic_error("not implemented yet");
}

void DRRetentionSet_v1(QUMO::APIRequest*, QUMO::APIResponse*) {
  throw std::logic_error("not implemented yet");
}

void DRRetentionSetTimezone_v1(QUMO::APIRequest*, QUMO::APIResponse*) {
  throw std::logic_error("not implemented yet");
}
