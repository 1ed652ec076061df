// The line loop of the stand-in's imports, which check every line before
// they store anything.
#ifndef QUMO_STANDIN_SYSTEM_IMPORT_LINES_H_
#define QUMO_STANDIN_SYSTEM_IMPORT_LINES_H_

#include <stdio.h>

#include "error_state.h"
#include "qumo_appliance.h"
#include "text_lines.h"

namespace qumo::system {

// Hands each line of |in| to |take| as (char* line, size_t length), as
// qumo::common::ForEachLine does; |take| answers false for a bad line.
// False, with the error state set, at the first bad line
// (QUMO_ERR_BAD_TEXT, and |*failed_line|, when not null, its number from 1)
// or when |in| cannot be read (QUMO_ERR_IO).
template <typename Take>
bool ReadImportLines(FILE* in, size_t* failed_line, Take take) {
  size_t bad_line = 0;
  const qumo::common::LinesRead read = qumo::common::ForEachLine(
      in, [&](char* line, size_t length, size_t number) {
        if (take(line, length)) return true;
        bad_line = number;
        return false;
      });
  switch (read) {
    case qumo::common::LinesRead::kAll:
      return true;
    case qumo::common::LinesRead::kStopped:
      if (failed_line != nullptr) *failed_line = bad_line;
      QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
      return false;
    case qumo::common::LinesRead::kFailed:
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
      return false;
  }
  return false;
}

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_IMPORT_LINES_H_
