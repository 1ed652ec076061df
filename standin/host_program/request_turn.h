// The turns of the bounded requests: at most a few of them run at once
// across every host process of one state root, each holding a turn.
#ifndef QUMO_STANDIN_HOST_PROGRAM_REQUEST_TURN_H_
#define QUMO_STANDIN_HOST_PROGRAM_REQUEST_TURN_H_

#include <string>

#include "request_bounds.h"

namespace qumo::webapi {

enum class TurnResult {
  kTaken,
  kBusy,      // every turn stayed taken for the whole wait
  kUnusable,  // the turn files cannot be made or opened, or none is usable
};

// One of the max_running turns, held while the object lives: an flock on
// one of the files run/qumo-turns/turn.K of the state root. Only the
// appliance's own account (root, which the host's saved ids keep; the
// host's own account where it runs without root) can make, open or lock
// them: the directory is its own with mode 0700, each file its own with
// mode 0600, and an entry there that is anything else is never waited on.
class RequestTurn {
 public:
  RequestTurn() = default;
  ~RequestTurn();
  RequestTurn(const RequestTurn&) = delete;
  RequestTurn& operator=(const RequestTurn&) = delete;

  // Waits up to |bounds|.wait_ms for a free turn; |error| is set unless it
  // is taken. Never blocks beyond the wait.
  TurnResult Take(const RequestBounds& bounds, std::string* error);

  // The descriptor that holds the turn, -1 when none is held. A process
  // forked while the turn is held closes its copy, so that the turn is
  // freed when this process ends.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_REQUEST_TURN_H_
