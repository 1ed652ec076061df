// The disaster-recovery log: the handlers of "QUMO.DisasterRecovery.Log".
#ifndef QUMO_LOG_DR_LOG_H_
#define QUMO_LOG_DR_LOG_H_

#include <time.h>

#include <cstdio>

#include "base/export.h"
#include "webapi_host.h"

DR_EXPORT void DRLogList_v1(QUMO::APIRequest* request,
                            QUMO::APIResponse* response);
DR_EXPORT void DRLogExport_v1(QUMO::APIRequest* request,
                              QUMO::APIResponse* response);
DR_EXPORT void DRLogClear_v1(QUMO::APIRequest* request,
                             QUMO::APIResponse* response);

namespace dr {

// The work of DRLogExport_v1, with the request time, the output stream and
// the localized texts given: the download it writes to standard output goes
// to |out| instead, and its title and headings come from |strings|.
void ExportLog(const QUMO::APIRequest& request, QUMO::APIResponse* response,
               time_t request_time, std::FILE* out,
               const StringBundle& strings);

}  // namespace dr

#endif  // QUMO_LOG_DR_LOG_H_
