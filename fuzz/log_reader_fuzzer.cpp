// The log reader and the log query on arbitrary log-store output. The input
// gives the filter (keyword, level text, date bounds, order, page) and then
// the bytes that the log store writes into the reader's temporary file: this
// target's own QUMOLogGet1 and QUMOLogFilePathGet take the place of the log
// store's, so that every run reads exactly those bytes.
//
// Besides the sanitizers, each run checks the query against a plain model
// of the line format: the same records, filtered the same way, counted by
// level, in order, with the page cut where it should be, and the temporary
// file gone.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "log/log_query.h"
#include "nubc.h"
#include "qumo_log.h"

using qumo_fuzz::Check;

namespace {

std::string g_root;
std::string g_log_path;  // what QUMOLogFilePathGet answers

// What the stand-in log store does on the next dump.
struct Dump {
  std::string bytes;
  bool fails = false;
  int calls = 0;
} g_dump;

int CountLines(const std::string& bytes) {
  int lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  if (!bytes.empty() && bytes.back() != '\n') ++lines;
  return lines;
}

// One record as the model reads it: level code, time, user, event.
using ModelRecord = std::tuple<std::string, std::string, std::string, std::string>;

// The line format: up to NUL, five tab-separated fields where runs of tabs
// count as one; the event is all that follows the tab after the fifth.
bool ModelSplit(std::string line, ModelRecord* record) {
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < 5) {
    at = line.find_first_not_of('\t', at);
    if (at == std::string::npos) return false;
    const size_t end = std::min(line.find('\t', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  const std::string event = at < line.size() ? line.substr(at + 1) : "";
  *record = {fields[0], fields[2], fields[4], event};
  return true;
}

const char* LevelWord(const std::string& code) {
  const long value = strtol(code.c_str(), nullptr, 10);
  return value == 3 ? "err" : value == 2 ? "warn" : "info";
}

bool ModelPasses(const ModelRecord& record, const LogFilter& filter) {
  const auto& [level, time, user, event] = record;
  if (!filter.keyword.empty() &&
      !ContainsIgnoreCase(event.c_str(), filter.keyword.c_str()) &&
      !ContainsIgnoreCase(user.c_str(), filter.keyword.c_str())) {
    return false;
  }
  if (!filter.loglevel.empty() &&
      !ContainsIgnoreCase(filter.loglevel.c_str(), level.c_str())) {
    return false;
  }
  if (filter.datefrom != 0 && std::string(QUMOLogConvertTime1(filter.datefrom)) > time) {
    return false;
  }
  if (filter.dateto != 0 && std::string(QUMOLogConvertTime1(filter.dateto)) < time) {
    return false;
  }
  return true;
}

// The records the model keeps, as (time, user, event, level word), sorted.
std::vector<ModelRecord> ModelQuery(const std::string& bytes, const LogFilter& filter) {
  std::vector<ModelRecord> kept;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    ModelRecord record;
    if (ModelSplit(bytes.substr(start, end - start), &record) &&
        ModelPasses(record, filter)) {
      const auto& [level, time, user, event] = record;
      kept.emplace_back(time, user, event, LevelWord(level));
    }
    start = end + 1;
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

time_t DateBound(FuzzedDataProvider* input) {
  switch (input->ConsumeIntegralInRange(0, 3)) {
    case 0: return 0;
    case 1: return input->ConsumeIntegralInRange<time_t>(0, 4102444800);  // to 2100
    case 2: return input->ConsumeIntegral<int32_t>();
    default: return input->ConsumeIntegral<int64_t>();
  }
}

std::string OneOf(FuzzedDataProvider* input, std::initializer_list<const char*> texts) {
  const size_t pick = input->ConsumeIntegralInRange<size_t>(0, texts.size());
  if (pick == texts.size()) return input->ConsumeRandomLengthString(16);
  return *(texts.begin() + pick);
}

// A filter as the list handler builds one: offset 0 or more, limit -1 or
// more.
LogFilter FilterFrom(FuzzedDataProvider* input) {
  LogFilter filter;
  filter.offset = input->ConsumeBool() ? input->ConsumeIntegralInRange(0, 40)
                                       : input->ConsumeIntegralInRange(0, INT32_MAX);
  filter.limit = input->ConsumeBool() ? input->ConsumeIntegralInRange(-1, 40)
                                      : input->ConsumeIntegralInRange(-1, INT32_MAX);
  filter.sort_dir = OneOf(input, {"ASC", "DESC"});
  filter.sort_by = OneOf(input, {"time", "user", "event", "level", "log_type"});
  filter.keyword = input->ConsumeRandomLengthString(24);
  filter.loglevel = input->ConsumeRandomLengthString(8);
  filter.datefrom = DateBound(input);
  filter.dateto = DateBound(input);
  return filter;
}

void CheckRecord(const Json::Value& record) {
  Check(record.isObject() && record.size() == 5, "a record is not an object of five members");
  for (const char* name : {"time", "user", "event", "level", "log_type"}) {
    Check(record[name].isString(), std::string("record member is not a string: ") + name);
  }
  Check(record["log_type"].asString() == "drlog", "log_type is not drlog");
}

}  // namespace

// The stand-in log store.
extern "C" int QUMOLogFilePathGet(int kind, char* path, size_t size) {
  Check(kind == QUMO_LOG_KIND_DR, "the reader asked for another log kind");
  if (g_log_path.size() >= size) return -1;
  memcpy(path, g_log_path.c_str(), g_log_path.size() + 1);
  return 0;
}

extern "C" int QUMOLogGet1(int kind, const char* file, const char* lang) {
  ++g_dump.calls;
  Check(kind == QUMO_LOG_KIND_DR, "the reader dumped another log kind");
  // Like the log store: an existing file only, truncated first.
  const int fd = open(file, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  Check(fd >= 0, "the reader's temporary file does not exist");
  if (g_dump.fails) {
    close(fd);
    unlink(file);  // a failed dump leaves nothing half-written
    return -1;
  }
  size_t written = 0;
  while (written < g_dump.bytes.size()) {
    const ssize_t n = write(fd, g_dump.bytes.data() + written, g_dump.bytes.size() - written);
    Check(n > 0, "cannot write the dump");
    written += static_cast<size_t>(n);
  }
  close(fd);
  return CountLines(g_dump.bytes);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = qumo_fuzz::MakeStateRoot("qumo-fuzz-log");
  setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool log_exists = input.ConsumeIntegralInRange(0, 15) != 0;
  g_dump.fails = input.ConsumeIntegralInRange(0, 15) == 0;
  const LogFilter filter = FilterFrom(&input);
  g_dump.bytes = input.ConsumeRemainingBytesAsString();
  g_dump.calls = 0;
  g_log_path = g_root + (log_exists ? "/log-present" : "/log-absent");
  if (log_exists) close(open(g_log_path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));

  Json::Value page(Json::arrayValue);
  LogLevelCounts counts;
  LogRecords records;
  const int32_t total = QueryLogRecords(&page, &counts, filter, &records);

  Check(total == static_cast<int32_t>(records.size()), "the total is not the number of records");
  Check(counts.info + counts.warn + counts.error == total, "the level counts do not add up");
  if (!log_exists) {
    Check(g_dump.calls == 0 && total == 0, "a missing log was dumped or gave records");
  } else {
    Check(g_dump.calls == 1, "the log was not dumped exactly once");
  }

  // The same records as the model, whatever their order.
  std::vector<ModelRecord> expected;
  if (log_exists && !g_dump.fails) expected = ModelQuery(g_dump.bytes, filter);
  std::vector<ModelRecord> got;
  LogLevelCounts tally;
  for (const Json::Value& record : records) {
    CheckRecord(record);
    const std::string level = record["level"].asString();
    (level == "err" ? tally.error : level == "warn" ? tally.warn : tally.info)++;
    got.emplace_back(record["time"].asString(), record["user"].asString(),
                     record["event"].asString(), level);
  }
  std::sort(got.begin(), got.end());
  Check(got == expected, "the records differ from those of the line format");
  Check(tally.info == counts.info && tally.warn == counts.warn && tally.error == counts.error,
        "the level counts differ from the records' levels");

  // In order, and the page is the slice asked for.
  const LogCompare compare(filter);
  for (size_t i = 1; i < records.size(); ++i) {
    Check(!compare(records[i], records[i - 1]), "the records are out of order");
  }
  const int64_t first = std::min<int64_t>(filter.offset, total);
  const int64_t last = filter.limit == -1 ? total
                                          : std::min<int64_t>(total, int64_t{filter.offset} + filter.limit);
  Check(page.size() == static_cast<Json::ArrayIndex>(std::max<int64_t>(0, last - first)),
        "the page has the wrong size");
  for (Json::ArrayIndex i = 0; i < page.size(); ++i) {
    Check(page[i] == records[static_cast<size_t>(first) + i], "the page is not the slice of the records");
  }

  Check(qumo_fuzz::LeftoverLogFiles(g_root).empty(), "a temporary log file was left behind");
  qumo_fuzz::CheckModuleSyslogLines();
  return 0;
}
