#include "log/dr_log.h"

#include <stdexcept>

#include "module/privileged_section.h"
#include "qumo_log.h"

void DRLogList_v1(QUMO::APIRequest*, QUMO::APIResponse*) {
  throw std::logic_error("not implemented yet");
}

void DRLogExport_v1(QUMO::APIRequest*, QUMO::APIResponse*) {
  throw std::logic_error("not implemented yet");
}

void DRLogClear_v1(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  const PrivilegedSection section = DR_ENTER_PRIVILEGED();
  QUMOLogClean(QUMO_LOG_KIND_DR);
  DR_LEAVE_PRIVILEGED(section);
  response->SetSuccess(Json::Value(Json::nullValue));
}
