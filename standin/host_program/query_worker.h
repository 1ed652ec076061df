// Running a bounded request in a worker process that ends with the request:
// at its time limit, when the host is asked to end, when the client goes
// away, and however the host itself ends.
#ifndef QUMO_STANDIN_HOST_PROGRAM_QUERY_WORKER_H_
#define QUMO_STANDIN_HOST_PROGRAM_QUERY_WORKER_H_

#include <functional>
#include <string>

#include "request_bounds.h"

namespace qumo::webapi {

// Runs |serve| in a worker process, with at most |bounds|.memory_budget
// bytes of address space beyond what the host has, and waits for it up to
// the time limit. In the worker (the same program, forked) the call returns
// what |serve| returns; in the waiting host it returns the worker's exit
// status, so both go on alike to their exit.
//
// The worker is the child of a guard process, the host's child, which
// never changes its ids, so that its parent-death signal holds (a process
// that changes its ids loses it, and the worker's privileged section does):
// when the host ends, however it ends, the guard kills the worker, reaps it
// and removes the temporary files it left. |turn_fd|, the descriptor that
// holds the host's turn, is closed in both, so that the turn goes with the
// host.
//
// The host stops the worker past the time limit, when it is asked to end
// (SIGTERM, SIGINT, SIGHUP), when its standard output's reader is gone,
// and when the client of a CGI request has left: the worker is killed, the
// temporary files it left are removed, the reason is logged (naming
// |what|) and the result is 1. When no process can be started, |serve|
// runs here without the bounds.
int RunInWorker(const RequestBounds& bounds, int turn_fd,
                const std::string& what, const std::function<int()>& serve);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_QUERY_WORKER_H_
