// The base library's record of the last failed library call, as the module's
// failure lines print it: "[0x%04X %s:%d]" with code, file and line.
#ifndef QUMO_BASE_LIBRARY_ERROR_H_
#define QUMO_BASE_LIBRARY_ERROR_H_

#include "nubc.h"

namespace dr {

struct LibraryError {
  unsigned code;
  const char* file;
  int line;
};

// Taken in separate statements: the three calls must run in this order,
// which the arguments of one call would not guarantee.
inline LibraryError LastLibraryError() {
  LibraryError error;
  error.code = static_cast<unsigned>(NUBCErrGet());
  error.file = NUBCErrorGetFile();
  error.line = NUBCErrorGetLine();
  return error;
}

}  // namespace dr

#endif  // QUMO_BASE_LIBRARY_ERROR_H_
