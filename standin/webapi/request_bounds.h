// Bounds on the requests that can hold the appliance a long time: the log's
// list and export read and sort the whole log. At most a few of them run at
// once across every host process, the others wait a bounded time and are
// then answered "busy"; one that runs past its time limit is stopped.
#ifndef QUMO_APPLIANCE_WEBAPI_REQUEST_BOUNDS_H_
#define QUMO_APPLIANCE_WEBAPI_REQUEST_BOUNDS_H_

#include <functional>
#include <string>

#include "router.h"

namespace qumo_webapi {

struct RequestBounds {
  // QUMO_WEBAPI_MAX_QUERIES, default the number of online processors.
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

// Whether |route| is one of the bounded requests.
bool IsBoundedRoute(const Route& route);

enum class TurnResult {
  kTaken,
  kBusy,      // every turn stayed taken for the whole wait
  kUnusable,  // the turn files cannot be made or opened
};

// One of the max_running turns, held while the object lives: an flock on
// one of the files run/qumo-webapi/turn.K of the state root, which every
// host process of that root shares.
class RequestTurn {
 public:
  RequestTurn() = default;
  ~RequestTurn();
  RequestTurn(const RequestTurn&) = delete;
  RequestTurn& operator=(const RequestTurn&) = delete;

  // Waits up to |bounds|.wait_ms for a free turn; |error| is set unless it
  // is taken.
  TurnResult Take(const RequestBounds& bounds, std::string* error);

 private:
  int fd_ = -1;
};

// Runs |serve| in a worker process and waits for it, up to the time limit.
// In the worker (the same program, forked) the call returns what |serve|
// returns; in the waiting process it returns the worker's exit status, so
// both go on alike to their exit. Past the time limit, or when the waiting
// process is asked to end (SIGTERM, SIGINT, SIGHUP: a web server whose
// client went away), the worker is killed, the temporary files it left are
// removed, the reason is logged (naming |what|) and the result is 1. When
// no worker can be started, |serve| runs here without a limit.
int RunWithinTimeLimit(const RequestBounds& bounds, const std::string& what,
                       const std::function<int()>& serve);

}  // namespace qumo_webapi

#endif  // QUMO_APPLIANCE_WEBAPI_REQUEST_BOUNDS_H_
