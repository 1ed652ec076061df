// Snapshot retention policies: the handlers of
// "QUMO.DisasterRecovery.Retention".
#ifndef QUMO_RETENTION_DR_RETENTION_H_
#define QUMO_RETENTION_DR_RETENTION_H_

#include "base/export.h"
#include "webapi_host.h"

// Declares four exported entry points, a get and a set for policies and the same pair for time
// zones. Each is handed a request and a response and returns nothing, so an outcome can reach the
// caller only through the response.
DR_EXPORT void DRRetentionGet_v1(QUMO::APIRequest* request,
                                 QUMO::APIResponse* response);
DR_EXPORT void DRRetentionGetTimezone_v1(QUMO::APIRequest* request,
                                         QUMO::APIResponse* response);
DR_EXPORT void DRRetentionSet_v1(QUMO::APIRequest* request,
                                 QUMO::APIResponse* response);
DR_EXPORT void DRRetentionSetTimezone_v1(QUMO::APIRequest* request,
                                         QUMO::APIResponse* response);

#endif  // QUMO_RETENTION_DR_RETENTION_H_
