// The log reader and the log query on arbitrary log-store output. The input
// gives the filter (keyword, level text, date bounds, order, page) and then
// the bytes that the log store writes into the reader's temporary file: this
// target's own QUMOLogGet1 and QUMOLogFilePathGet take the place of the log
// store's, so that every run reads exactly those bytes.
//
// Besides the sanitizers, each run checks the query against a plain model
// of its own: of the line format, of case folding (UTF-8 decoded here and
// upper-cased code point by code point) and of the order (by key text, then
// by place in the log, both reversed unless the direction is "ASC"). The
// same records, filtered the same way, counted by level, the page the slice
// of the model's order with the records let go (or, for an export, every
// record in it, in that order), a failed dump or an unreadable dumped file
// answered as a failure, and the temporary file gone.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "log/log_query.h"
#include "log/log_record.h"
#include "nubc.h"
#include "qumo_log.h"

using dr::LogFilter;
using dr::LogLevelCounts;
using dr::LogRecords;
using dr::LogRecordView;
using qumo_fuzz::Check;

namespace {

std::string g_root;
std::string g_log_path;  // what QUMOLogFilePathGet answers

// What the stand-in log store does on the next dump.
struct Dump {
  std::string bytes;
  bool fails = false;
  bool vanishes = false;  // written, then gone before the reader opens it
  int calls = 0;
} g_dump;

int CountLines(const std::string& bytes) {
  int lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  if (!bytes.empty() && bytes.back() != '\n') ++lines;
  return lines;
}

// One record as the model reads it: level code, time, user, event.
using ModelRecord =
    std::tuple<std::string, std::string, std::string, std::string>;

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

// The code points of a UTF-8 text, or nothing when it is not well formed
// (the ranges of well-formed byte sequences, RFC 3629).
std::optional<std::u32string> DecodeUtf8(const std::string& text) {
  std::u32string decoded;
  const auto byte = [&text](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const auto in = [](unsigned value, unsigned low, unsigned high) {
    return value >= low && value <= high;
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned b0 = byte(i), b1 = byte(i + 1), b2 = byte(i + 2),
                   b3 = byte(i + 3);
    if (b0 < 0x80) {
      decoded += static_cast<char32_t>(b0);
      i += 1;
    } else if (in(b0, 0xC2, 0xDF) && in(b1, 0x80, 0xBF)) {
      decoded += static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F));
      i += 2;
    } else if (((b0 == 0xE0 && in(b1, 0xA0, 0xBF)) ||
                (in(b0, 0xE1, 0xEC) && in(b1, 0x80, 0xBF)) ||
                (b0 == 0xED && in(b1, 0x80, 0x9F)) ||
                (in(b0, 0xEE, 0xEF) && in(b1, 0x80, 0xBF))) &&
               in(b2, 0x80, 0xBF)) {
      decoded += static_cast<char32_t>(((b0 & 0x0F) << 12) |
                                       ((b1 & 0x3F) << 6) | (b2 & 0x3F));
      i += 3;
    } else if (((b0 == 0xF0 && in(b1, 0x90, 0xBF)) ||
                (in(b0, 0xF1, 0xF3) && in(b1, 0x80, 0xBF)) ||
                (b0 == 0xF4 && in(b1, 0x80, 0x8F))) &&
               in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF)) {
      decoded +=
          static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) |
                                ((b2 & 0x3F) << 6) | (b3 & 0x3F));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return decoded;
}

// Unicode's simple upper-case mapping, as the C.UTF-8 locale holds it.
std::u32string UpperCase(std::u32string text) {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  Check(unicode != nullptr, "no C.UTF-8 locale for the model");
  for (char32_t& c : text)
    c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
  return text;
}

// The containment test: both texts decoded and upper-cased; an empty text
// or part, or one that is not UTF-8, never matches.
bool ModelContains(const std::string& text, const std::string& part) {
  if (text.empty() || part.empty()) return false;
  const std::optional<std::u32string> t = DecodeUtf8(text);
  const std::optional<std::u32string> p = DecodeUtf8(part);
  if (!t || !p) return false;
  return UpperCase(*t).find(UpperCase(*p)) != std::u32string::npos;
}

bool ModelPasses(const ModelRecord& record, const LogFilter& filter) {
  const auto& [level, time, user, event] = record;
  // A test is on when its text is not empty; the text is searched up to
  // its first NUL, as a C string.
  const std::string keyword = filter.keyword.c_str();
  const std::string levels = filter.loglevel.c_str();
  if (!filter.keyword.empty() && !ModelContains(event, keyword) &&
      !ModelContains(user, keyword)) {
    return false;
  }
  if (!filter.loglevel.empty() && !ModelContains(levels, level)) return false;
  if (filter.datefrom != 0 &&
      std::string(QUMOLogConvertTime1(filter.datefrom)) > time) {
    return false;
  }
  if (filter.dateto != 0 &&
      std::string(QUMOLogConvertTime1(filter.dateto)) < time) {
    return false;
  }
  return true;
}

// A kept record: (time, user, event, level word), as the query answers it.
using Answered = std::tuple<std::string, std::string, std::string, std::string>;

// The records the model keeps, in log order.
std::vector<Answered> ModelKept(const std::string& bytes,
                                const LogFilter& filter) {
  std::vector<Answered> kept;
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
  return kept;
}

std::string ModelKey(const Answered& record, const std::string& sort_by) {
  const auto& [time, user, event, level] = record;
  if (sort_by == "time") return time;
  if (sort_by == "user") return user;
  if (sort_by == "event") return event;
  if (sort_by == "level") return level;
  if (sort_by == "log_type") return "drlog";
  return "";
}

// |kept| in the query's order: ascending by key, then by place in the log,
// and the whole order reversed unless the direction is exactly "ASC".
std::vector<Answered> ModelOrder(std::vector<Answered> kept,
                                 const LogFilter& filter) {
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < kept.size(); ++i)
    keys.emplace_back(ModelKey(kept[i], filter.sort_by), i);
  std::sort(keys.begin(), keys.end());
  if (filter.sort_dir != "ASC") std::reverse(keys.begin(), keys.end());
  std::vector<Answered> ordered;
  for (const auto& key : keys) ordered.push_back(kept[key.second]);
  return ordered;
}

time_t DateBound(FuzzedDataProvider* input) {
  switch (input->ConsumeIntegralInRange(0, 3)) {
    case 0:
      return 0;
    case 1:
      return input->ConsumeIntegralInRange<time_t>(0, 4102444800);  // to 2100
    case 2:
      return input->ConsumeIntegral<int32_t>();
    default:
      return input->ConsumeIntegral<int64_t>();
  }
}

std::string OneOf(FuzzedDataProvider* input,
                  std::initializer_list<const char*> texts) {
  const size_t pick = input->ConsumeIntegralInRange<size_t>(0, texts.size());
  if (pick == texts.size()) return input->ConsumeRandomLengthString(16);
  return *(texts.begin() + pick);
}

// A filter as the list handler builds one: offset 0 or more, limit -1 or
// more.
LogFilter FilterFrom(FuzzedDataProvider* input) {
  LogFilter filter;
  filter.offset = input->ConsumeBool()
                      ? input->ConsumeIntegralInRange(0, 40)
                      : input->ConsumeIntegralInRange(0, INT32_MAX);
  filter.limit = input->ConsumeBool()
                     ? input->ConsumeIntegralInRange(-1, 40)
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
  Check(record.isObject() && record.size() == 5,
        "a record is not an object of five members");
  for (const char* name : {"time", "user", "event", "level", "log_type"}) {
    Check(record[name].isString(),
          std::string("record member is not a string: ") + name);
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
    const ssize_t n =
        write(fd, g_dump.bytes.data() + written, g_dump.bytes.size() - written);
    Check(n > 0, "cannot write the dump");
    written += static_cast<size_t>(n);
  }
  close(fd);
  if (g_dump.vanishes) unlink(file);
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
  const bool input_is_export = input.ConsumeIntegralInRange(0, 3) == 0;
  g_dump.vanishes = !g_dump.fails && input.ConsumeIntegralInRange(0, 15) == 0;
  const LogFilter filter = FilterFrom(&input);
  g_dump.bytes = input.ConsumeRemainingBytesAsString();
  g_dump.calls = 0;
  g_log_path = g_root + (log_exists ? "/log-present" : "/log-absent");
  if (log_exists)
    close(open(g_log_path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));

  // An export orders everything and answers no page.
  const bool export_query = input_is_export;
  Json::Value page(Json::arrayValue);
  LogLevelCounts counts;
  LogRecords records;
  const int32_t total = dr::QueryLogRecords(export_query ? nullptr : &page,
                                            &counts, filter, &records);

  if (!log_exists) {
    Check(g_dump.calls == 0 && total == 0,
          "a missing log was dumped or gave records");
  } else {
    Check(g_dump.calls == 1, "the log was not dumped exactly once");
  }
  const bool unreadable = g_dump.fails || g_dump.vanishes;
  if (log_exists && unreadable) {
    Check(total == -1, "a failed dump or read was not answered as a failure");
    Check(records.empty() && page.empty(), "a failed dump gave records");
    Check(counts.info == 0 && counts.warn == 0 && counts.error == 0,
          "a failed dump counted records");
  }

  std::vector<Answered> expected;
  if (log_exists && !unreadable) {
    expected = ModelOrder(ModelKept(g_dump.bytes, filter), filter);
    Check(total == static_cast<int32_t>(expected.size()),
          "the total is not the model's number of records");
  }
  LogLevelCounts tally;
  for (const Answered& record : expected) {
    const std::string& level = std::get<3>(record);
    (level == "err"    ? tally.error
     : level == "warn" ? tally.warn
                       : tally.info)++;
  }
  Check(tally.info == counts.info && tally.warn == counts.warn &&
            tally.error == counts.error,
        "the level counts differ from the model's");
  std::vector<Answered> got;
  for (const LogRecordView& view : records) {
    const Json::Value record = dr::LogRecordJson(view);
    CheckRecord(record);
    got.emplace_back(record["time"].asString(), record["user"].asString(),
                     record["event"].asString(), record["level"].asString());
  }
  if (export_query) {
    Check(got == expected,
          "the export's records differ from the model's, or their order");
  } else {
    Check(records.empty(),
          "the records were not let go once the page was built");
  }

  // The page is the slice of the model's order asked for.
  const int64_t kept = static_cast<int64_t>(expected.size());
  const int64_t first = std::min<int64_t>(filter.offset, kept);
  const int64_t last =
      filter.limit == -1
          ? kept
          : std::min<int64_t>(kept, int64_t{filter.offset} + filter.limit);
  const size_t page_size =
      export_query ? 0
                   : static_cast<size_t>(std::max<int64_t>(0, last - first));
  Check(page.size() == page_size, "the page has the wrong size");
  for (Json::ArrayIndex i = 0; i < page.size(); ++i) {
    CheckRecord(page[i]);
    const Answered& want = expected[static_cast<size_t>(first) + i];
    Check(page[i]["time"].asString() == std::get<0>(want) &&
              page[i]["user"].asString() == std::get<1>(want) &&
              page[i]["event"].asString() == std::get<2>(want) &&
              page[i]["level"].asString() == std::get<3>(want),
          "the page is not the slice of the model's order");
  }

  Check(qumo_fuzz::LeftoverLogFiles(g_root).empty(),
        "a temporary log file was left behind");
  qumo_fuzz::CheckModuleSyslogLines();
  return 0;
}
