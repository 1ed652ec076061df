// The log query that "list" and "export" share: the filter, the reader that
// has the log store dump the log and keeps the records that pass the
// filter, and the query that orders them and cuts the page. Internal to the
// module: nothing here is exported from the plug-in.
#ifndef QUMO_LOG_LOG_QUERY_H_
#define QUMO_LOG_LOG_QUERY_H_

#include <json/value.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include "log/log_record.h"
#include "log/log_text.h"

namespace dr {

// Records kept by the reader, counted by level. The caller zeroes them.
struct LogLevelCounts {
  int32_t info = 0;
  int32_t warn = 0;
  int32_t error = 0;
};

// The log query request shared by "list" and "export".
struct LogFilter {
  int32_t offset = 0;  // first record of the page, in sorted order
  int32_t limit = -1;  // records in the page; -1 for all from offset on
  std::string sort_dir = "DESC";  // "ASC" ascending, anything else descending
  std::string sort_by = "time";   // the record member to sort by
  std::string keyword;            // searched in "event" and "user"; "" for none
  time_t datefrom = 0;            // lower time bound; 0 for none
  time_t dateto = 0;              // upper time bound; 0 for none
  std::string loglevel;  // must contain a record's level code; "" for none
};

enum class LogFileState { kPresent, kAbsent, kUnknown };

// Whether the log store's file of the disaster-recovery log exists;
// kUnknown, with a line logged, when the log store cannot name it.
LogFileState LogFileExists();

// The filter's date bounds as time texts of the log store, which compare
// with the records' times as text: "" where there is no bound.
struct DateBounds {
  std::string from;
  std::string to;
};

// Asks the log store (QUMOLogConvertTime1) once for each bound that is set.
DateBounds DateBoundsOf(const LogFilter& filter);

// Turns the lines of |text|, a dumped log, into the records that pass
// |filter| with its date |bounds| (their sort heads by filter.sort_by), in
// log order, and adds them to |counts|. A line without five fields is
// logged and skipped. |expected| is what the log store said it wrote (0
// when unknown); it only prepares memory. |records| takes the text.
void ReadLogLines(LogText text, int expected, const LogFilter& filter,
                  const DateBounds& bounds, LogLevelCounts* counts,
                  LogRecords* records);

// ReadLogLines with the text's lines shared among |parts| parts, each read
// on a thread of its own (RunParts); the records, counts and logged lines
// are the same whatever the parts. ReadLogLines takes PartsFor the text's
// length; one part reads on the caller's thread alone.
void ReadLogLinesInParts(LogText text, int expected, const LogFilter& filter,
                         const DateBounds& bounds, size_t parts,
                         LogLevelCounts* counts, LogRecords* records);

// Converts the date bounds, then has the log store dump the
// disaster-recovery log into a temporary file, reads the records that pass
// |filter| into |records| and removes the file.
// Returns the number of records, or -1, with a line logged, when the log
// could not be dumped or read (|records| then stays empty).
int ReadLogRecords(LogRecords* records, LogLevelCounts* counts,
                   const LogFilter& filter);

// The end of the query, once the records are read: with a |page|, puts
// those of the page in order, appends their objects to it and lets go of
// the records (BuildLogPage: |records| is left empty); without one, puts
// every record in order. Returns the number of records.
int32_t OrderLogRecords(Json::Value* page, const LogFilter& filter,
                        LogRecords* records);

// The log query: reads the records that match |filter| into |records| and,
// with a |page|, puts those of the page in order, appends their objects to
// it and lets go of the records; without one ("export"), puts every record
// in order. Returns the number of matching records; 0, without asking the
// log store, when the log file is absent; -1, with a line logged, when the
// log could not be read.
int32_t QueryLogRecords(Json::Value* page, LogLevelCounts* counts,
                        const LogFilter& filter, LogRecords* records);

}  // namespace dr

#endif  // QUMO_LOG_LOG_QUERY_H_
