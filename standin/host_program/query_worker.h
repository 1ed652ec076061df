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
// The worker writes its answer into an unnamed file of the state root's
// tmp/. Once the worker has ended the host calls |release_turn| and only
// then sends that answer to its standard output, so that a client that
// reads slowly holds no turn. A stop signal, the client's leaving or a
// failed write before the last byte is logged and makes the result 1;
// after the last byte nothing does. When no such file can be had, the
// worker writes to standard output itself.
//
// The worker is the child of a guard process, the host's child, which
// never changes its ids, so that its parent-death signal holds: when the
// host ends, however it ends, the guard kills the worker, reaps it and
// removes the temporary files it left. The worker watches its guard (a
// pidfd) and ends the moment the guard does, and the host, its reaper
// then, kills it too. The guard calls |release_turn| first thing, so that
// neither it nor the worker holds the turn: it goes with the host.
//
// The host stops the worker past the time limit, when it is asked to end
// (SIGTERM, SIGINT, SIGHUP), when its standard output's reader is gone,
// and when the client of a CGI request has left: the worker is killed, the
// temporary files it left are removed, the reason is logged (naming
// |what|), nothing is sent and the result is 1. When no process can be
// started, |serve| runs here without the bounds.
//
// |serve| is told whether its standard output is the answer file. Under
// CGI (|cgi|) the worker's exit status says what that file holds, and the
// host sends it only when the worker said so: kCgiAnswerWritten, an answer
// sent as written; kCgiDownloadWritten, a download whose header block the
// host sends with the true Content-Length of the body that follows it
// (download_spool.h), then the body. Either way the result is 0. A worker
// that ended otherwise (a handler's own exit, say) sends nothing and the
// result is 1, as it is for a download without a header block, both
// logged.
enum class AnswerOutput { kStandardOutput, kAnswerFile };
constexpr int kCgiAnswerWritten = 3;
constexpr int kCgiDownloadWritten = 4;

int RunInWorker(const RequestBounds& bounds, const std::string& what, bool cgi,
                const std::function<int(AnswerOutput)>& serve,
                const std::function<void()>& release_turn);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_QUERY_WORKER_H_
