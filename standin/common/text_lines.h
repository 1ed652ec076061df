// Reading a text stream line by line, as the stand-in's imports read them.
#ifndef QUMO_STANDIN_COMMON_TEXT_LINES_H_
#define QUMO_STANDIN_COMMON_TEXT_LINES_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

namespace qumo::common {

enum class LinesRead {
  kAll,      // every line was taken
  kStopped,  // |take| answered false
  kFailed,   // the stream could not be read
};

// Hands every line of |in| to |take| as (char* line, size_t length,
// size_t number): the line without its end (LF, or CR LF; the last line
// need not have one), terminated in place, |length| its bytes (a NUL byte
// in the line makes strlen shorter), |number| counted from 1. |take|
// answers false to stop.
template <typename Take>
LinesRead ForEachLine(FILE* in, Take take) {
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t read;
  size_t number = 0;
  LinesRead result = LinesRead::kAll;
  while ((read = getline(&line, &capacity, in)) >= 0) {
    size_t length = static_cast<size_t>(read);
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    if (!take(line, length, ++number)) {
      result = LinesRead::kStopped;
      break;
    }
  }
  free(line);
  if (result == LinesRead::kAll && ferror(in)) result = LinesRead::kFailed;
  return result;
}

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_TEXT_LINES_H_
