#include "log/dr_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/export_document.h"
#include "log/log_query.h"
#include "module/entry.h"
#include "module/privileged_section.h"
#include "module/source_file.h"
#include "nubc.h"
#include "qumo_log.h"

namespace {

enum { kPathSize = 4096 };

// The fields of one split log line; each points into the line.
struct LogLineFields {
  const char* level;
  const char* time;
  const char* user;
  const char* event;
};

// The filter's tests, prepared once per read: the date bounds as time
// texts, "" where there is no bound.
struct LogLineTests {
  std::string keyword;
  std::string loglevel;
  std::string from;
  std::string to;
};

// A file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ != -1) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Builds records as copies of one prototype whose members are set, for each
// line, to its texts before the copy: copying an object is much cheaper than
// inserting its members one by one, and the prototype's members are found
// once, not in every record. The texts stay where they are, in the dumped
// log's text, which the record list keeps.
class LogRecordBuilder {
 public:
  LogRecordBuilder() : prototype_(Json::objectValue) {
    time_ = &prototype_[Json::StaticString("time")];
    user_ = &prototype_[Json::StaticString("user")];
    event_ = &prototype_[Json::StaticString("event")];
    level_ = &prototype_[Json::StaticString("level")];
    prototype_[Json::StaticString("log_type")] =
        Json::Value(Json::StaticString("drlog"));
  }
  // The member pointers point into the prototype.
  LogRecordBuilder(const LogRecordBuilder&) = delete;
  LogRecordBuilder& operator=(const LogRecordBuilder&) = delete;

  Json::Value& Append(const LogLineFields& fields, const char* level,
                      LogRecords* records) {
    *time_ = Json::StaticString(fields.time);
    *user_ = Json::StaticString(fields.user);
    *event_ = Json::StaticString(fields.event);
    *level_ = Json::StaticString(level);
    return records->emplace_back(prototype_);
  }

 private:
  Json::Value prototype_;
  Json::Value* time_;
  Json::Value* user_;
  Json::Value* event_;
  Json::Value* level_;
};

// The upper-case form of a text, with room for its longest form, which may
// take more bytes than the text itself. Most texts are short enough for the
// buffer inside; only longer ones allocate.
class UpperCaseText {
 public:
  UpperCaseText() = default;
  UpperCaseText(const UpperCaseText&) = delete;
  UpperCaseText& operator=(const UpperCaseText&) = delete;

  bool Convert(const char* text) {
    const size_t room = strlen(text) * NUBC_UTF8_UPPER_MAX_GROWTH + 1;
    char* buffer = local_;
    if (room > sizeof(local_)) {
      heap_.resize(room);
      buffer = &heap_[0];
    }
    upper_ = buffer;
    return NUBCUnicodeUTF8StrUpper(text, buffer, room) != -1;
  }

  const char* c_str() const { return upper_; }

 private:
  char local_[1024];
  std::string heap_;
  const char* upper_ = local_;
};

std::string BoundText(time_t bound) {
  return bound == 0 ? std::string() : std::string(QUMOLogConvertTime1(bound));
}

LogLineTests PrepareTests(const LogFilter& filter) {
  return {filter.keyword, filter.loglevel, BoundText(filter.datefrom),
          BoundText(filter.dateto)};
}

// The next field of a line, taken the way strtok_r takes it with the one
// separator tab: tabs before it are skipped, the tab that ends it becomes a
// terminator and |*rest| goes on right after that tab (or stays on the
// line's end). Null, with |*rest| on the end, when no field is left. Fields
// are short, so a plain loop beats the library's general set scan.
char* TakeField(char** rest) {
  char* start = *rest;
  while (*start == '\t') ++start;
  if (*start == '\0') {
    *rest = start;
    return nullptr;
  }
  char* end = start + 1;
  while (*end != '\t' && *end != '\0') ++end;
  if (*end == '\t') *end++ = '\0';
  *rest = end;
  return start;
}

// Splits |line| in place into five tab-separated fields: runs of tabs count
// as one and leading tabs are skipped. The event is whatever follows the
// single tab that ends the fifth field.
bool SplitLogLine(char* line, LogLineFields* fields) {
  char* field[5];
  char* rest = line;
  for (char*& taken : field) {
    taken = TakeField(&rest);
    if (taken == nullptr) return false;
  }
  *fields = {field[0], field[2], field[4], rest};
  return true;
}

bool PassesTests(const LogLineFields& fields, const LogLineTests& tests) {
  if (!tests.keyword.empty() &&
      !ContainsIgnoreCase(fields.event, tests.keyword.c_str()) &&
      !ContainsIgnoreCase(fields.user, tests.keyword.c_str())) {
    return false;
  }
  // The filter text is searched for the record's code, so "1,3" keeps 1 and 3.
  if (!tests.loglevel.empty() &&
      !ContainsIgnoreCase(tests.loglevel.c_str(), fields.level)) {
    return false;
  }
  if (!tests.from.empty() && tests.from.compare(fields.time) > 0) return false;
  if (!tests.to.empty() && tests.to.compare(fields.time) < 0) return false;
  return true;
}

// A record's sort key, read once, and where the record stands. The first 24
// bytes of the key (a whole time text), zero-padded and read big-endian,
// order most pairs without touching the key's text; only equal heads
// compare the texts.
struct SortEntry {
  uint64_t head[3];
  const char* text;
  uint32_t length;
  uint32_t index;

  std::string_view key() const { return std::string_view(text, length); }
};

uint64_t BigEndianWord(std::string_view text, size_t at) {
  uint64_t word = 0;
  for (size_t i = 0; i < 8; ++i) {
    const size_t position = at + i;
    const unsigned char byte =
        position < text.size() ? static_cast<unsigned char>(text[position]) : 0;
    word = (word << 8) | byte;
  }
  return word;
}

SortEntry SortEntryOf(std::string_view key, size_t index) {
  return {{BigEndianWord(key, 0), BigEndianWord(key, 8), BigEndianWord(key, 16)},
          key.data(),
          static_cast<uint32_t>(key.size()),
          static_cast<uint32_t>(index)};
}

// a before b in the order of |compare|. Differing heads decide alone, as
// the keys' first differing byte is among them or zero padding puts the
// shorter key first; equal heads leave it to the texts.
bool EntryBefore(const SortEntry& a, const SortEntry& b,
                 const LogCompare& compare) {
  for (int word = 0; word < 3; ++word) {
    if (a.head[word] != b.head[word]) {
      return (a.head[word] < b.head[word]) == compare.ascending();
    }
  }
  return compare(a.key(), b.key());
}

// Moves each record to the place the sorted |order| gives it, one cycle of
// the permutation at a time, so no second list is needed.
void ApplyOrder(std::vector<SortEntry>* order, LogRecords* records) {
  for (size_t start = 0; start < order->size(); ++start) {
    if ((*order)[start].index == start) continue;
    Json::Value held = std::move((*records)[start]);
    size_t place = start;
    while ((*order)[place].index != start) {
      const size_t from = (*order)[place].index;
      (*records)[place] = std::move((*records)[from]);
      (*order)[place].index = static_cast<uint32_t>(place);
      place = from;
    }
    (*records)[place] = std::move(held);
    (*order)[place].index = static_cast<uint32_t>(place);
  }
}

// The sort keys of a record list, one entry per record in list order. The
// reader notes each record's key as it adds the record, while the record is
// still in the cache, rather than in a second walk over a list that by then
// fills hundreds of megabytes.
class SortKeys {
 public:
  // Starts with the keys of the records already in |records|.
  SortKeys(const LogCompare& compare, const LogRecords& records)
      : compare_(compare) {
    entries_.reserve(records.size());
    for (const Json::Value& record : records) Note(record);
  }

  void Reserve(size_t count) { entries_.reserve(count); }

  // |record| is the next one in the list.
  void Note(const Json::Value& record) {
    entries_.push_back(SortEntryOf(compare_.Key(record), entries_.size()));
  }

  // Puts |records|, whose keys these are, in the order of the keys.
  void Sort(LogRecords* records) {
    const LogCompare& compare = compare_;
    std::sort(entries_.begin(), entries_.end(),
              [&compare](const SortEntry& a, const SortEntry& b) {
                return EntryBefore(a, b, compare);
              });
    ApplyOrder(&entries_, records);
  }

 private:
  const LogCompare& compare_;
  std::vector<SortEntry> entries_;
};

// Turns split lines into records: tests them, counts the kept ones by
// level, appends them and, when asked, notes their sort keys.
class LogLineReader {
 public:
  LogLineReader(const LogLineTests& tests, LogRecords* records,
                LogLevelCounts* counts, SortKeys* keys)
      : tests_(tests), records_(records), counts_(counts), keys_(keys) {}

  void Read(char* line) {
    LogLineFields fields;
    if (!SplitLogLine(line, &fields)) {
      // The split has cut the line after its first field.
      DR_SYSLOG(LOG_ERR, "Wrong log: %s", line);
      return;
    }
    if (PassesTests(fields, tests_)) Keep(fields);
  }

 private:
  // Keeps the line's record and counts it by its level code.
  void Keep(const LogLineFields& fields) {
    const long code = strtol(fields.level, nullptr, 10);
    const char* level = "info";
    if (code == 3) {
      level = "err";
      ++counts_->error;
    } else if (code == 2) {
      level = "warn";
      ++counts_->warn;
    } else {
      ++counts_->info;
    }
    const Json::Value& record = builder_.Append(fields, level, records_);
    if (keys_ != nullptr) keys_->Note(record);
  }

  const LogLineTests& tests_;
  LogRecords* records_;
  LogLevelCounts* counts_;
  SortKeys* keys_;
  LogRecordBuilder builder_;
};

// Room for as many records as the log store said it wrote, but never more
// than the text can hold: a record's line takes at least ten bytes.
void ReserveRecords(size_t text_size, int expected_lines, LogRecords* records,
                    SortKeys* keys) {
  if (expected_lines <= 0) return;
  const size_t most = text_size / 10 + 1;
  const size_t count =
      records->size() + std::min(static_cast<size_t>(expected_lines), most);
  records->reserve(count);
  if (keys != nullptr) keys->Reserve(count);
}

// The whole of the file at |path| in one piece, with a terminator after
// it, so that a line of any length is read whole and its fields can be cut
// in place. False when the file cannot be opened.
bool ReadWholeFile(const char* path, LogText* text, size_t* length) {
  const Descriptor file(open(path, O_RDONLY | O_CLOEXEC));
  if (file.get() == -1) return false;
  struct stat status;
  const size_t expected = fstat(file.get(), &status) == 0 && status.st_size > 0
                              ? static_cast<size_t>(status.st_size)
                              : 0;
  // Room for the file, one byte more, so that the read that meets its end
  // has room to ask for, and the terminator.
  LogText buffer(expected + 2);
  size_t filled = 0;
  for (;;) {
    if (filled == buffer.size() - 1) {
      // The file has grown since it was measured; make room for the rest.
      LogText larger(2 * buffer.size());
      memcpy(larger.data(), buffer.data(), filled);
      buffer = std::move(larger);
    }
    const ssize_t got =
        read(file.get(), buffer.data() + filled, buffer.size() - 1 - filled);
    if (got < 0 && errno == EINTR) continue;
    // A failed read ends the text where it stands, as at the end of file.
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  buffer.data()[filled] = '\0';
  *text = std::move(buffer);
  *length = filled;
  return true;
}

// Reads the log dumped to |path|. Each line is cut out of the whole text in
// place, and the records kept point into it; the list then keeps the text.
// |keys|, when not null, gets the key of every record added.
void ReadDumpedLog(const char* path, int expected_lines,
                   const LogLineTests& tests, LogRecords* records,
                   LogLevelCounts* counts, SortKeys* keys) {
  LogText text;
  size_t length = 0;
  if (!ReadWholeFile(path, &text, &length)) return;
  ReserveRecords(length, expected_lines, records, keys);
  const size_t kept_before = records->size();
  LogLineReader reader(tests, records, counts, keys);
  char* const end = text.data() + length;
  for (char* line = text.data(); line < end;) {
    char* newline = static_cast<char*>(memchr(line, '\n', end - line));
    char* const line_end = newline != nullptr ? newline : end;
    *line_end = '\0';
    reader.Read(line);
    line = line_end + 1;
  }
  if (records->size() > kept_before) records->KeepText(std::move(text));
}

// Gives every string in |value| a copy of its own. A copy of a record is a
// copy of its static strings too, which point into the record list's text;
// this cuts that tie.
void OwnTexts(Json::Value* value) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (value->getString(&begin, &end)) {
    *value = Json::Value(begin, end);
    return;
  }
  for (Json::Value& member : *value) OwnTexts(&member);
}

void RemoveTmpFile(const char* name) {
  if (remove(name) != 0) {
    DR_SYSLOG(LOG_ERR, "Failed to remove tmp file [%s]", name);
  }
}

// ReadLogRecords, noting the sort keys in |keys| when it is not null.
int ReadLogRecordsNoting(LogRecords* records, LogLevelCounts* counts,
                         const LogFilter& filter, SortKeys* keys) {
  const LogLineTests tests = PrepareTests(filter);
  char tmp_name[kPathSize] = {};
  NUBCFileITmpName("/tmp/qumolog", tmp_name, sizeof(tmp_name));
  const int written = QUMOLogGet1(QUMO_LOG_KIND_DR, tmp_name, "enu");
  if (written != -1) {
    ReadDumpedLog(tmp_name, written, tests, records, counts, keys);
  }
  RemoveTmpFile(tmp_name);
  return static_cast<int>(records->size());
}

// The end of a query: the records in order and the page cut from them.
int32_t SortAndPage(SortKeys* keys, const LogFilter& filter, Json::Value* page,
                    LogRecords* records) {
  keys->Sort(records);
  if (page != nullptr) AppendLogPage(*records, filter, page);
  return static_cast<int32_t>(records->size());
}

// An integer parameter, used only when present and a JSON integer, and
// then kept at |floor| or above.
int32_t IntParam(const QUMO::APIRequest& request, const char* name,
                 int32_t fallback, int32_t floor) {
  if (!request.HasParam(name)) return fallback;
  const Json::Value value = request.GetParam(name, Json::Value());
  if (!value.isInt()) return fallback;
  return std::max(value.asInt(), floor);
}

time_t DateParam(const QUMO::APIRequest& request, const char* name) {
  return static_cast<time_t>(request.GetParam(name, 0).asInt64());
}

std::string TextParam(const QUMO::APIRequest& request, const char* name,
                      const char* fallback) {
  return request.GetParam(name, fallback ? Json::Value(fallback) : Json::Value())
      .asString();
}

LogFilter ListFilterFromRequest(const QUMO::APIRequest& request) {
  LogFilter filter;
  filter.offset = IntParam(request, "offset", 0, 0);
  filter.limit = IntParam(request, "limit", -1, -1);
  filter.sort_dir = TextParam(request, "sort_dir", "DESC");
  filter.sort_by = TextParam(request, "sort_by", "time");
  filter.dateto = DateParam(request, "dateto");
  filter.datefrom = DateParam(request, "datefrom");
  filter.loglevel = TextParam(request, "loglevel", nullptr);
  filter.keyword = TextParam(request, "keyword", nullptr);
  return filter;
}

// Paging and order are fixed: an export is the whole log, newest first.
LogFilter ExportFilterFromRequest(const QUMO::APIRequest& request) {
  LogFilter filter;
  filter.dateto = DateParam(request, "dateto");
  filter.datefrom = DateParam(request, "datefrom");
  filter.loglevel = TextParam(request, "loglevel", nullptr);
  filter.keyword = TextParam(request, "keyword", nullptr);
  return filter;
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

// The text is mapped by the module itself, not taken from the heap, and
// populated in the one call: a dumped log of a million records takes about
// 140 MB, which page by page would cost tens of thousands of page faults
// right before the read fills every byte of it anyway.
LogText::LogText(size_t size) : size_(size) {
  if (size == 0) return;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(memory);
}

LogText::LogText(LogText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

LogText& LogText::operator=(LogText&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

LogText::~LogText() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool LogFileExists() {
  char path[kPathSize] = {};
  if (QUMOLogFilePathGet(QUMO_LOG_KIND_DR, path, sizeof(path)) == -1) {
    return false;
  }
  return access(path, F_OK) == 0;
}

bool ContainsIgnoreCase(const char* text, const char* part) {
  if (*text == '\0' || *part == '\0') return false;
  UpperCaseText upper_text;
  if (!upper_text.Convert(text)) return false;
  UpperCaseText upper_part;
  if (!upper_part.Convert(part)) return false;
  return strstr(upper_text.c_str(), upper_part.c_str()) != nullptr;
}

int ReadLogRecords(LogRecords* records, LogLevelCounts* counts,
                   const LogFilter& filter) {
  return ReadLogRecordsNoting(records, counts, filter, nullptr);
}

void ReadLogFile(const char* path, int expected_lines, LogRecords* records,
                 LogLevelCounts* counts, const LogFilter& filter) {
  ReadDumpedLog(path, expected_lines, PrepareTests(filter), records, counts,
                nullptr);
}

std::string_view LogRecordText(const Json::Value& record,
                               std::string_view key) {
  const Json::Value* member = record.find(key.data(), key.data() + key.size());
  const char* begin = nullptr;
  const char* end = nullptr;
  if (member == nullptr || !member->getString(&begin, &end)) return {};
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

LogCompare::LogCompare(const LogFilter& filter)
    : key_(filter.sort_by), ascending_(filter.sort_dir == "ASC") {}

// Each key is looked up once, not twice per comparison, and the records are
// moved only once, after the keys are in order.
void SortLogRecords(LogRecords* records, const LogCompare& compare) {
  SortKeys keys(compare, *records);
  keys.Sort(records);
}

void AppendLogPage(const LogRecords& records, const LogFilter& filter,
                   Json::Value* page) {
  // 64-bit, so that an offset near the 32-bit limit cannot overflow.
  const int64_t size = static_cast<int64_t>(records.size());
  const int64_t end =
      filter.limit == -1
          ? size
          : std::min(size, int64_t{filter.offset} + int64_t{filter.limit});
  for (int64_t i = std::max(int64_t{0}, int64_t{filter.offset}); i < end; ++i) {
    OwnTexts(&page->append(records[static_cast<size_t>(i)]));
  }
}

int32_t QueryLogRecords(Json::Value* page, LogLevelCounts* counts,
                        const LogFilter& filter, LogRecords* records) {
  const LogCompare compare(filter);
  if (!LogFileExists()) return 0;
  SortKeys keys(compare, *records);
  ReadLogRecordsNoting(records, counts, filter, &keys);
  return SortAndPage(&keys, filter, page, records);
}

int32_t QueryLogFile(const char* path, int expected_lines, Json::Value* page,
                     LogLevelCounts* counts, const LogFilter& filter,
                     LogRecords* records) {
  const LogCompare compare(filter);
  SortKeys keys(compare, *records);
  ReadDumpedLog(path, expected_lines, PrepareTests(filter), records, counts,
                &keys);
  return SortAndPage(&keys, filter, page, records);
}

void DRLogList_v1(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  Json::Value answer;
  LogLevelCounts counts;
  LogRecords records;
  const LogFilter filter = ListFilterFromRequest(*request);
  Json::Value& page = answer["log_list"] = Json::Value(Json::arrayValue);

  const PrivilegedSection section = DR_ENTER_PRIVILEGED();
  const int32_t total = QueryLogRecords(&page, &counts, filter, &records);
  DR_LEAVE_PRIVILEGED(section);

  answer["total"] = total;
  answer["offset"] = Json::UInt(filter.offset) + page.size();
  answer["info_count"] = counts.info;
  answer["warn_count"] = counts.warn;
  answer["error_count"] = counts.error;
  response->SetSuccess(answer);
}

void DRLogExport_v1(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  ExportLog(*request, response, std::time(nullptr), stdout);
}

void ExportLog(const QUMO::APIRequest& request, QUMO::APIResponse* response,
               time_t request_time, std::FILE* out) {
  LogLevelCounts counts;
  LogRecords records;
  const LogFilter filter = ExportFilterFromRequest(request);

  const PrivilegedSection section = DR_ENTER_PRIVILEGED();
  QueryLogRecords(nullptr, &counts, filter, &records);
  DR_LEAVE_PRIVILEGED(section);

  const std::string base_name =
      DownloadBaseName(TextParam(request, "filename", ""), request_time);
  response->SetEnableOutput(false);
  const ExportType type = ExportTypeNamed(TextParam(request, "exporttype", ""));
  const std::string title_key = TextParam(request, "title", "");
  WriteExportHeader(out, type, base_name);
  if (type == ExportType::kCsv) {
    WriteCsvDocument(out, gStrings, title_key, records);
  } else {
    WriteHtmlDocument(out, gStrings, title_key, records);
  }
  std::fflush(out);
}

void DRLogClear_v1(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  const PrivilegedSection section = DR_ENTER_PRIVILEGED();
  QUMOLogClean(QUMO_LOG_KIND_DR);
  DR_LEAVE_PRIVILEGED(section);
  response->SetSuccess(Json::Value(Json::nullValue));
}
