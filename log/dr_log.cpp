#include "log/dr_log.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/answer_codes.h"
#include "base/library_error.h"
#include "base/module_strings.h"
#include "base/privileged_section.h"
#include "base/syslog_line.h"
#include "log/download_writer.h"
#include "log/export_document.h"
#include "log/log_order.h"
#include "log/log_page.h"
#include "log/log_params.h"
#include "log/log_query.h"
#include "log/log_record.h"
#include "log/log_text.h"
#include "log/parallel_parts.h"
#include "log/text_match.h"
#include "nubc.h"
#include "qumo_log.h"

namespace dr {
namespace {

enum { kPathSize = 4096, kErrorTextSize = 1024 };

// A failed call into the appliance's libraries, with the error state.
void LogLibraryFailure(const char* call, int line) {
  const LibraryError error = LastLibraryError();
  syslog(LOG_ERR, "%s:%d Failed to %s.[0x%04X %s:%d]", DR_SOURCE_FILE, line,
         call, error.code, error.file, error.line);
}

// The level test, whose text is searched for each record's level code: the
// answer for a code of one byte, nearly every code, is found once.
class LevelTest {
 public:
  explicit LevelTest(const std::string& levels) : levels_(levels) {
    known_.fill(kUnknown);
  }

  bool Passes(const char* code) {
    if (code[0] == '\0' || code[1] != '\0') {
      return ContainsIgnoreCase(levels_.c_str(), code);
    }
    signed char& known = known_[static_cast<unsigned char>(code[0])];
    if (known == kUnknown) known = ContainsIgnoreCase(levels_.c_str(), code);
    return known == 1;
  }

 private:
  static constexpr signed char kUnknown = -1;
  const std::string& levels_;
  std::array<signed char, 256> known_;
};

// The filter's tests, prepared once per read: the keyword upper-cased, the
// date bounds as the log store converted them. A copy, for another part's
// thread, has a keyword and level answers of its own and costs no call to
// the base library.
class LogLineTests {
 public:
  LogLineTests(const LogFilter& filter, const DateBounds& bounds)
      : keyword_(filter.keyword.c_str()),
        has_keyword_(!filter.keyword.empty()),
        has_levels_(!filter.loglevel.empty()),
        levels_(filter.loglevel),
        from_(bounds.from),
        to_(bounds.to) {}

  // Room for searching texts of up to |length| bytes without allocating.
  void Reserve(size_t length) {
    if (has_keyword_) keyword_.Reserve(length);
  }

  bool KeepsEveryLine() const {
    return !has_keyword_ && !has_levels_ && from_.empty() && to_.empty();
  }

  // In the order keyword, level, date.
  bool Passes(const LogLineFields& fields) {
    if (has_keyword_ && !keyword_.Matches(fields.event) &&
        !keyword_.Matches(fields.user)) {
      return false;
    }
    // The filter text is searched for the code, so "1,3" keeps 1 and 3.
    if (has_levels_ && !levels_.Passes(fields.level)) return false;
    if (!from_.empty() && from_.compare(fields.time) > 0) return false;
    if (!to_.empty() && to_.compare(fields.time) < 0) return false;
    return true;
  }

 private:
  UpperCasePart keyword_;
  const bool has_keyword_;
  const bool has_levels_;
  LevelTest levels_;
  const std::string& from_;
  const std::string& to_;
};

// The most records a text of |length| bytes can hold: a kept line takes
// at least ten bytes, five fields, four tabs and its line end, and only the
// text's last line may have no line end.
size_t MostRecordsIn(size_t length) { return length / 10 + 1; }

void LogWrongLine(const char* line) {
  // The split has cut the line after its first field.
  DR_SYSLOG(LOG_ERR, "Wrong log: %s", line);
}

void CountLevel(LogLevel level, LogLevelCounts* counts) {
  switch (level) {
    case LogLevel::kError:
      ++counts->error;
      break;
    case LogLevel::kWarn:
      ++counts->warn;
      break;
    case LogLevel::kInfo:
      ++counts->info;
      break;
  }
}

// Turns the lines from |line| up to |end|, the start of a line or the
// text's end, into records: each record that passes |tests| goes to
// |keep|, each line without five fields to |wrong|.
template <typename Keep, typename Wrong>
void ReadLines(char* line, char* const end, LogLineTests* tests,
               const LogCompare& compare, LogLevelCounts* counts, Keep keep,
               Wrong wrong) {
  while (line < end) {
    char* newline = static_cast<char*>(memchr(line, '\n', end - line));
    char* const line_end = newline != nullptr ? newline : end;
    *line_end = '\0';
    LogLineFields fields;
    if (!SplitLogLine(line, &fields)) {
      wrong(line);
    } else if (tests->Passes(fields)) {
      LogRecordView record{{},
                           fields.time,
                           fields.user,
                           fields.event,
                           LogLevelOfCode(fields.level)};
      record.head = compare.HeadOf(record);
      keep(record);
      CountLevel(record.level, counts);
    }
    line = line_end + 1;
  }
}

// Texts up to this long are searched for the keyword with no allocation on
// a part's thread; longer ones allocate there.
constexpr size_t kReservedTextLength = 4096;
// Malformed lines a part notes with no allocation on its thread.
constexpr size_t kReservedWrongLines = 64;
// The views moved at a time: a move fills their new place before their old
// one goes back, so that each part's move holds this much memory twice at
// most.
constexpr size_t kViewsMovedAtOnce = (size_t{64} << 10) / sizeof(LogRecordView);

// One part of the lines of a text read in parts: those that begin from
// |begin| up to |end|, kept in a region of the views' room of its own, from
// |first| on, with room for |most|.
struct LinePart {
  char* begin;
  char* end;
  size_t first;
  size_t most;
  size_t kept = 0;
  size_t populated = 0;  // the views of its region whose pages were filled
  LogLevelCounts counts;
  std::vector<const char*> wrong;
};

// Cuts the |length| bytes of |text| into |parts| parts of about the same
// size at the starts of lines, before any line is read (reading writes
// into the text), and gives each part's region room for the most records
// its bytes can hold.
std::vector<LinePart> LinePartsOf(char* text, size_t length, size_t parts) {
  std::vector<LinePart> each(parts);
  char* const end = text + length;
  char* begin = text;
  size_t first = 0;
  for (size_t i = 0; i < parts; ++i) {
    char* cut = end;
    if (i + 1 < parts) {
      const size_t at =
          length / parts * (i + 1) + length % parts * (i + 1) / parts;
      if (at == 0) {
        cut = text;
      } else {
        // The first line start at |at| or after it.
        char* newline = static_cast<char*>(
            memchr(text + at - 1, '\n', end - (text + at - 1)));
        cut = newline != nullptr ? newline + 1 : end;
      }
      cut = std::max(cut, begin);
    }
    const size_t bytes = static_cast<size_t>(cut - begin);
    const size_t most = bytes == 0   ? 0
                        : cut == end ? MostRecordsIn(bytes)
                                     : bytes / 10;
    each[i].begin = begin;
    each[i].end = cut;
    each[i].first = first;
    each[i].most = most;
    each[i].wrong.reserve(kReservedWrongLines);
    begin = cut;
    first += most;
  }
  return each;
}

// Moves the views of |part| down to |to|, a chunk at a time, giving back the
// pages of those left behind from |unused| on, where no record ends.
void MoveViews(const LinePart& part, size_t to, size_t unused,
               LogRecords* records) {
  LogRecordView* const room = records->room();
  for (size_t done = 0; done < part.kept; done += kViewsMovedAtOnce) {
    const size_t count = std::min(kViewsMovedAtOnce, part.kept - done);
    records->PopulateRoom(to + done, to + done + count);
    memmove(room + to + done, room + part.first + done,
            count * sizeof(LogRecordView));
    const size_t left = part.first + done;
    records->DiscardRoom(std::max(left, unused), left + count);
  }
}

// Reads the lines of the text |records| has started with in |parts| parts,
// each with tests of its own, and makes their records one array in log
// order. Malformed lines are logged once every part has ended, in log
// order. With |ready|, each part fills at once the pages of its share of
// the records.
void ReadLinesInParts(size_t parts, size_t ready, LogLineTests* tests,
                      const LogCompare& compare, LogLevelCounts* counts,
                      LogRecords* records) {
  char* const text = records->text();
  const size_t length = records->text_length();
  std::vector<LinePart> each = LinePartsOf(text, length, parts);
  // Part 0 has |tests| itself; the others copies made here, so that only
  // the first asked the base library for the keyword's upper-case form.
  std::vector<LogLineTests> copies;
  copies.reserve(parts - 1);
  for (size_t i = 1; i < parts; ++i) copies.emplace_back(*tests);
  tests->Reserve(kReservedTextLength);
  for (LogLineTests& copy : copies) copy.Reserve(kReservedTextLength);
  LogRecordView* const room = records->room();
  RunParts(parts, [&](size_t i) {
    LinePart& part = each[i];
    if (ready > 0 && length > 0) {
      const size_t share = static_cast<size_t>(
          (static_cast<double>(ready) * (part.end - part.begin)) / length + 1);
      part.populated = std::min(share, part.most);
      records->PopulateRoom(part.first, part.first + part.populated);
    }
    LogRecordView* const views = room + part.first;
    ReadLines(
        part.begin, part.end, i == 0 ? tests : &copies[i - 1], compare,
        &part.counts,
        [views, &part](const LogRecordView& record) {
          views[part.kept++] = record;
        },
        [&part](const char* line) { part.wrong.push_back(line); });
  });
  std::vector<size_t> to(parts);
  size_t total = 0;
  for (size_t i = 0; i < parts; ++i) {
    to[i] = total;
    total += each[i].kept;
  }
  // Each part's records go down to follow the ones before. When all of them
  // land in the first part's region, no move writes over views another has
  // yet to move, and the moves run in parts (unless there is too little to
  // move to be worth threads); else one after another, in order, each
  // landing below the regions still to move.
  const auto move = [&](size_t i) {
    if (i > 0) MoveViews(each[i], to[i], total, records);
  };
  const size_t moved = total - each[0].kept;
  if (moved > kViewsMovedAtOnce && total <= each[1].first) {
    RunParts(parts, move);
  } else {
    for (size_t i = 0; i < parts; ++i) move(i);
  }
  for (const LinePart& part : each) {
    const size_t touched = part.first + std::max(part.kept, part.populated);
    records->DiscardRoom(std::max(part.first, total), touched);
  }
  records->SetSize(total);
  for (const LinePart& part : each) {
    counts->info += part.counts.info;
    counts->warn += part.counts.warn;
    counts->error += part.counts.error;
    for (const char* line : part.wrong) LogWrongLine(line);
  }
}

// A bound's time text; the static text the log store returns is copied at
// once.
std::string BoundText(time_t bound) {
  return bound == 0 ? std::string() : std::string(QUMOLogConvertTime1(bound));
}

// The temporary file the log store dumps into, removed however the query
// ends once it has a name.
class DumpFile {
 public:
  DumpFile() = default;
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  ~DumpFile() {
    if (named_ && remove(name_) != 0) {
      DR_SYSLOG(LOG_ERR, "Failed to remove tmp file [%s]", name_);
    }
  }

  bool Create() {
    named_ = NUBCFileITmpName("/tmp/qumolog", name_, sizeof(name_)) != -1;
    return named_;
  }
  const char* name() const { return name_; }

 private:
  char name_[kPathSize] = {};
  bool named_ = false;
};

// Reads the dump |file|; false, with a line logged, when it cannot be read.
bool ReadDumpFile(const char* file, LogText* text) {
  const int error = ReadLogText(file, text);
  if (error == 0) return true;
  char message[kErrorTextSize] = {};
  DR_SYSLOG(LOG_ERR, "Failed to read %s.[%s]", file,
            strerror_r(error, message, sizeof(message)));
  return false;
}

// NAME-YYYY-MM-DD-HH-MM-SS with the local time of the request.
std::string DownloadBaseName(const std::string& name, time_t request_time) {
  tzset();
  struct tm local = {};
  localtime_r(&request_time, &local);
  char stamp[64] = {};
  strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H-%M-%S", &local);
  return name + "-" + stamp;
}

}  // namespace

LogFileState LogFileExists() {
  char path[kPathSize] = {};
  if (QUMOLogFilePathGet(QUMO_LOG_KIND_DR, path, sizeof(path)) == -1) {
    LogLibraryFailure("QUMOLogFilePathGet", __LINE__);
    return LogFileState::kUnknown;
  }
  return access(path, F_OK) == 0 ? LogFileState::kPresent
                                 : LogFileState::kAbsent;
}

DateBounds DateBoundsOf(const LogFilter& filter) {
  DateBounds bounds;
  bounds.from = BoundText(filter.datefrom);
  bounds.to = BoundText(filter.dateto);
  return bounds;
}

void ReadLogLines(LogText text, int expected, const LogFilter& filter,
                  const DateBounds& bounds, LogLevelCounts* counts,
                  LogRecords* records) {
  const size_t parts = PartsFor(text.length());
  ReadLogLinesInParts(std::move(text), expected, filter, bounds, parts, counts,
                      records);
}

void ReadLogLinesInParts(LogText text, int expected, const LogFilter& filter,
                         const DateBounds& bounds, size_t parts,
                         LogLevelCounts* counts, LogRecords* records) {
  LogLineTests tests(filter, bounds);
  const LogCompare compare(filter.sort_by, filter.sort_dir);
  // Room made ready for every line would be mostly wasted when a test can
  // drop lines; it is then filled as records come.
  const size_t ready = tests.KeepsEveryLine() && expected > 0
                           ? static_cast<size_t>(expected)
                           : 0;
  const size_t most = MostRecordsIn(text.length());
  if (parts <= 1) {
    records->Start(std::move(text), most, ready);
    char* const begin = records->text();
    ReadLines(
        begin, begin + records->text_length(), &tests, compare, counts,
        [records](const LogRecordView& record) { records->Add(record); },
        LogWrongLine);
    return;
  }
  // In small pages, the parts' regions and their moves cost only the views
  // they hold, never a huge page more each: the peak stays one part's.
  records->Start(std::move(text), most, 0);
  records->UseSmallPagesForRoom();
  ReadLinesInParts(parts, ready, &tests, compare, counts, records);
}

int ReadLogRecords(LogRecords* records, LogLevelCounts* counts,
                   const LogFilter& filter) {
  // Before the dump, so that the bounds are the log store's texts as it
  // stood when it was asked.
  const DateBounds bounds = DateBoundsOf(filter);
  DumpFile dump;
  if (!dump.Create()) {
    LogLibraryFailure("NUBCFileITmpName", __LINE__);
    return -1;
  }
  const int written = QUMOLogGet1(QUMO_LOG_KIND_DR, dump.name(), "enu");
  if (written == -1) {
    LogLibraryFailure("QUMOLogGet1", __LINE__);
    return -1;
  }
  LogText text;
  if (!ReadDumpFile(dump.name(), &text)) return -1;
  ReadLogLines(std::move(text), written, filter, bounds, counts, records);
  return static_cast<int>(records->size());
}

int32_t OrderLogRecords(Json::Value* page, const LogFilter& filter,
                        LogRecords* records) {
  const LogCompare compare(filter.sort_by, filter.sort_dir);
  const int32_t total = static_cast<int32_t>(records->size());
  if (page == nullptr) {
    SortLogRecords(records, compare);
  } else {
    const PageSpan span =
        PageSpanOf(records->size(), filter.offset, filter.limit);
    SelectLogPage(records, compare, span);
    BuildLogPage(records, span, page);
  }
  return total;
}

int32_t QueryLogRecords(Json::Value* page, LogLevelCounts* counts,
                        const LogFilter& filter, LogRecords* records) {
  switch (LogFileExists()) {
    case LogFileState::kUnknown:
      return -1;
    case LogFileState::kAbsent:
      return 0;
    case LogFileState::kPresent:
      break;
  }
  if (ReadLogRecords(records, counts, filter) == -1) return -1;
  return OrderLogRecords(page, filter, records);
}

namespace {

void ListLog(const QUMO::APIRequest& request, QUMO::APIResponse* response) {
  LogFilter filter;
  if (!ListFilterFromRequest(request, &filter)) {
    response->SetError(kBadParameter);
    return;
  }
  Json::Value answer;
  LogLevelCounts counts;
  LogRecords records;
  Json::Value& page = answer["log_list"] = Json::Value(Json::arrayValue);

  DR_PRIVILEGED_SECTION(section);
  const int32_t total = QueryLogRecords(&page, &counts, filter, &records);
  DR_LEAVE_PRIVILEGED(section);

  if (total == -1) {
    response->SetError(kReadFailed);
    return;
  }
  answer["total"] = total;
  answer["offset"] = Json::UInt(filter.offset) + page.size();
  answer["info_count"] = counts.info;
  answer["warn_count"] = counts.warn;
  answer["error_count"] = counts.error;
  response->SetSuccess(std::move(answer));
}

void ClearLog(QUMO::APIResponse* response) {
  DR_PRIVILEGED_SECTION(section);
  const bool cleaned = QUMOLogClean(QUMO_LOG_KIND_DR) != -1;
  if (!cleaned) LogLibraryFailure("QUMOLogClean", __LINE__);
  DR_LEAVE_PRIVILEGED(section);
  if (!cleaned) {
    response->SetError(kWriteFailed);
    return;
  }
  response->SetSuccess(Json::Value(Json::nullValue));
}

}  // namespace

void ExportLog(const QUMO::APIRequest& request, QUMO::APIResponse* response,
               time_t request_time, std::FILE* out,
               const StringBundle& strings) {
  // Until the output is switched off, the host answers an error as JSON,
  // and no download starts.
  ExportRequest export_request;
  if (!ExportRequestFrom(request, &export_request)) {
    response->SetError(kBadParameter);
    return;
  }
  LogLevelCounts counts;
  LogRecords records;
  DR_PRIVILEGED_SECTION(section);
  const int32_t total =
      QueryLogRecords(nullptr, &counts, export_request.filter, &records);
  DR_LEAVE_PRIVILEGED(section);
  if (total == -1) {
    response->SetError(kReadFailed);
    return;
  }
  const std::string base_name =
      DownloadBaseName(export_request.filename, request_time);
  response->SetEnableOutput(false);
  const ExportType type = ExportTypeNamed(export_request.exporttype);
  DownloadWriter download(out);
  WriteExportHeader(&download, type, base_name);
  if (type == ExportType::kCsv) {
    WriteCsvDocument(&download, strings, export_request.title, records);
  } else {
    WriteHtmlDocument(&download, strings, export_request.title, records);
  }
  if (!download.Finish()) {
    char message[kErrorTextSize] = {};
    DR_SYSLOG(LOG_ERR, "Failed to %s the download.[%s]", download.failed_call(),
              strerror_r(download.error(), message, sizeof(message)));
    // The output is the handler's now: the error tells the host that the
    // download is broken, so that it ends the response as failed.
    response->SetError(kWriteFailed);
  }
}

}  // namespace dr

void DRLogList_v1(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  dr::ListLog(*request, response);
}

void DRLogExport_v1(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  dr::ExportLog(*request, response, std::time(nullptr), stdout,
                dr::ModuleStrings());
}

void DRLogClear_v1(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  dr::ClearLog(response);
}
