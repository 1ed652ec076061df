// Bounds on the requests that can hold the appliance a long time and much
// of its memory, those the plug-in describes as bounded. At
// most a few of them run at once across every host process, the others
// wait a bounded time and are then answered "busy"; each has a time limit
// and a memory budget.
#ifndef QUMO_STANDIN_HOST_PROGRAM_REQUEST_BOUNDS_H_
#define QUMO_STANDIN_HOST_PROGRAM_REQUEST_BOUNDS_H_

#include "router.h"

namespace qumo::webapi {

struct RequestBounds {
  // QUMO_WEBAPI_QUERY_MEMORY_MB: the address space a query may take beyond
  // what the host has when it starts it, in bytes. The default grows with
  // the log: kBudgetPerLogByte times the log store's files, and at least
  // kBudgetFloor.
  long long memory_budget;
  // QUMO_WEBAPI_MAX_QUERIES. The default is the number of online
  // processors, but no more than the memory available now holds budgets,
  // and at least 1.
  int max_running;
  // QUMO_WEBAPI_QUEUE_WAIT_MS, default 10 s: how long a request waits for
  // its turn.
  long wait_ms;
  // QUMO_WEBAPI_TIME_LIMIT_MS, default 5 minutes.
  long time_limit_ms;
};

// The bounds from the environment; a value that is not a positive decimal
// number gives the default.
RequestBounds RequestBoundsFromEnvironment();

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_REQUEST_BOUNDS_H_
