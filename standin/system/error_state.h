// The error state behind NUBCErrGet, NUBCErrorGetFile and NUBCErrorGetLine:
// every failing call records its code and the statement that failed.
#ifndef QUMO_STANDIN_SYSTEM_ERROR_STATE_H_
#define QUMO_STANDIN_SYSTEM_ERROR_STATE_H_

#include <string>

#include "files.h"

namespace qumo::system {

// Records a failure of class |code| at |file| (a __FILE__ text, kept as its
// base name) and |line|.
void RecordFailure(int code, const char* file, int line);

// Records QUMO_ERR_UNSAFE at |file|:|line| for a file or directory that is
// not used because another account could have made or changed it, and
// says so in the system log: "refused PATH: WHY".
void RecordRefusal(const std::string& path, const std::string& why,
                   const char* file, int line);

// Records what |status| of the files library came to, unless it is ok:
// a refusal as RecordRefusal does, a bad name as QUMO_ERR_BAD_ARGUMENT,
// anything else as QUMO_ERR_IO.
void RecordStatus(const files::Status& status, const char* file, int line);

// Keeps the error state as it was while it lives, for the calls of a
// function that never fails and so must not change it.
class PreservedErrorState {
 public:
  PreservedErrorState();
  ~PreservedErrorState();
  PreservedErrorState(const PreservedErrorState&) = delete;
  PreservedErrorState& operator=(const PreservedErrorState&) = delete;

 private:
  int code_;
  const char* file_;
  int line_;
};

}  // namespace qumo::system

#define QUMO_RECORD_FAILURE(code) \
  ::qumo::system::RecordFailure((code), __FILE__, __LINE__)

#define QUMO_RECORD_REFUSAL(path, why) \
  ::qumo::system::RecordRefusal((path), (why), __FILE__, __LINE__)

#define QUMO_RECORD_STATUS(status) \
  ::qumo::system::RecordStatus((status), __FILE__, __LINE__)

#endif  // QUMO_STANDIN_SYSTEM_ERROR_STATE_H_
