// The error state behind NUBCErrGet, NUBCErrorGetFile and NUBCErrorGetLine:
// every failing call records its code and the statement that failed.
#ifndef QUMO_APPLIANCE_SYSTEM_ERROR_STATE_H_
#define QUMO_APPLIANCE_SYSTEM_ERROR_STATE_H_

namespace qumo_system {

// Records a failure of class |code| at |file| (a __FILE__ text, kept as its
// base name) and |line|.
void RecordFailure(int code, const char* file, int line);

}  // namespace qumo_system

#define QUMO_RECORD_FAILURE(code) \
  ::qumo_system::RecordFailure((code), __FILE__, __LINE__)

#endif  // QUMO_APPLIANCE_SYSTEM_ERROR_STATE_H_
