// The disaster-recovery log: the handlers of "QUMO.DisasterRecovery.Log".
#ifndef QUMO_LOG_DR_LOG_H_
#define QUMO_LOG_DR_LOG_H_

#include <time.h>

#include <cstdio>

#include "module/export.h"
#include "webapi_host.h"

DR_EXPORT void DRLogList_v1(QUMO::APIRequest* request,
                            QUMO::APIResponse* response);
DR_EXPORT void DRLogExport_v1(QUMO::APIRequest* request,
                              QUMO::APIResponse* response);
DR_EXPORT void DRLogClear_v1(QUMO::APIRequest* request,
                             QUMO::APIResponse* response);

// The work of DRLogExport_v1, with the request time and the output stream
// given: the download it writes to standard output goes to |out| instead.
void ExportLog(const QUMO::APIRequest& request, QUMO::APIResponse* response,
               time_t request_time, std::FILE* out);

#endif  // QUMO_LOG_DR_LOG_H_
