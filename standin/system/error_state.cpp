/*
 * Keeps the calling thread's latest failure as a code, a file name and a line, which the exported
 * C functions at the end read back. Refusals and failed statuses all end in RecordFailure, which
 * overwrites the failure before; an ok status leaves that one standing.
 */
#include "error_state.h"

#include <string.h>
#include <syslog.h>

#include "export.h"
#include "nubc.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

// Per thread, so that a failure on one thread never hides behind a success
// report of another; a process that calls from one thread sees one state.
struct LastFailure {
  int code = 0;
  const char* file = "";
  int line = 0;
};

thread_local LastFailure last_failure;

// Returns a pointer into |path|, not a copy, so the text must outlive the error state, as a
// __FILE__ literal does; "a/b.cpp" gives "b.cpp".
const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace

void RecordFailure(int code, const char* file, int line) {
  last_failure.code = code;
  last_failure.file = BaseName(file);
  last_failure.line = line;
}

void RecordRefusal(const std::string& path, const std::string& why,
                   const char* file, int line) {
  syslog(LOG_AUTH | LOG_ERR, "refused %s: %s", path.c_str(), why.c_str());
  RecordFailure(QUMO_ERR_UNSAFE, file, line);
}

void RecordStatus(const files::Status& status, const char* file, int line) {
  switch (status.kind) {
    case files::Status::Kind::kOk:
      return;
    case files::Status::Kind::kRefused:
      RecordRefusal(status.path, status.why, file, line);
      return;
    case files::Status::Kind::kBadArgument:
      RecordFailure(QUMO_ERR_BAD_ARGUMENT, file, line);
      return;
    default:
      RecordFailure(QUMO_ERR_IO, file, line);
      return;
  }
}

PreservedErrorState::PreservedErrorState()
    : code_(last_failure.code),
      file_(last_failure.file),
      line_(last_failure.line) {}

// Undoes whatever this thread recorded meanwhile: with code 0 at construction, a failure recorded
// in between reads as 0 again. Must run on the constructing thread, since the state is per thread.
PreservedErrorState::~PreservedErrorState() {
  last_failure.code = code_;
  last_failure.file = file_;
  last_failure.line = line_;
}

}  // namespace qumo::system

QUMO_EXPORT int NUBCErrGet(void) { return qumo::system::last_failure.code; }

QUMO_EXPORT const char* NUBCErrorGetFile(void) {
  return qumo::system::last_failure.file;
}

QUMO_EXPORT int NUBCErrorGetLine(void) {
  return qumo::system::last_failure.line;
}
