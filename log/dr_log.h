// The disaster-recovery log: the handlers of "QUMO.DisasterRecovery.Log".
#ifndef QUMO_LOG_DR_LOG_H_
#define QUMO_LOG_DR_LOG_H_

#include "module/export.h"
#include "webapi_host.h"

DR_EXPORT void DRLogList_v1(QUMO::APIRequest* request,
                            QUMO::APIResponse* response);
DR_EXPORT void DRLogExport_v1(QUMO::APIRequest* request,
                              QUMO::APIResponse* response);
DR_EXPORT void DRLogClear_v1(QUMO::APIRequest* request,
                             QUMO::APIResponse* response);

#endif  // QUMO_LOG_DR_LOG_H_
