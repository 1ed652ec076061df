#include "log/dr_log.h"

#include <endian.h>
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

// The texts of a record to be; each points into the dumped log's text,
// except the level word, which is a constant.
struct LogRecordTexts {
  const char* time;
  const char* user;
  const char* event;
  const char* level;
};

constexpr char kLogTypeText[] = "drlog";

// The members of a record, as a sort key can name them.
enum class RecordMember { kTime, kUser, kEvent, kLevel, kLogType, kNone };

RecordMember RecordMemberNamed(const std::string& name) {
  if (name == "time") return RecordMember::kTime;
  if (name == "user") return RecordMember::kUser;
  if (name == "event") return RecordMember::kEvent;
  if (name == "level") return RecordMember::kLevel;
  if (name == "log_type") return RecordMember::kLogType;
  return RecordMember::kNone;
}

// The text that |member| of the record built from |texts| holds: what
// LogRecordText reads from that record, "" for a member it lacks.
std::string_view MemberText(const LogRecordTexts& texts, RecordMember member) {
  switch (member) {
    case RecordMember::kTime:
      return texts.time;
    case RecordMember::kUser:
      return texts.user;
    case RecordMember::kEvent:
      return texts.event;
    case RecordMember::kLevel:
      return texts.level;
    case RecordMember::kLogType:
      return kLogTypeText;
    case RecordMember::kNone:
      break;
  }
  return {};
}

// Builds records as copies of one prototype whose members are set, for each
// record, to its texts before the copy: copying an object is much cheaper
// than inserting its members one by one, and the prototype's members are
// found once, not in every record. The texts stay where they are, in the
// dumped log's text, which the record list keeps.
class LogRecordBuilder {
 public:
  LogRecordBuilder() : prototype_(Json::objectValue) {
    time_ = &prototype_[Json::StaticString("time")];
    user_ = &prototype_[Json::StaticString("user")];
    event_ = &prototype_[Json::StaticString("event")];
    level_ = &prototype_[Json::StaticString("level")];
    prototype_[Json::StaticString("log_type")] =
        Json::Value(Json::StaticString(kLogTypeText));
  }
  // The member pointers point into the prototype.
  LogRecordBuilder(const LogRecordBuilder&) = delete;
  LogRecordBuilder& operator=(const LogRecordBuilder&) = delete;

  void Append(const LogRecordTexts& texts, LogRecords* records) {
    *time_ = Json::StaticString(texts.time);
    *user_ = Json::StaticString(texts.user);
    *event_ = Json::StaticString(texts.event);
    *level_ = Json::StaticString(texts.level);
    records->emplace_back(prototype_);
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

// The first 24 bytes of a sort key (a whole time text), zero-padded and
// read as three big-endian words: compared as numbers they order most pairs
// of keys without touching the keys' texts.
struct SortHead {
  uint64_t words[3];
};

SortHead SortHeadOf(std::string_view key) {
  unsigned char padded[sizeof(SortHead::words)] = {};
  // An empty key may have no text at all, which memcpy must not be given.
  if (!key.empty()) {
    memcpy(padded, key.data(), std::min(key.size(), sizeof(padded)));
  }
  SortHead head;
  for (size_t word = 0; word < 3; ++word) {
    uint64_t raw;
    memcpy(&raw, padded + 8 * word, sizeof(raw));
    head.words[word] = be64toh(raw);
  }
  return head;
}

// The order of two keys by their heads alone, as memcmp gives it: where the
// heads differ, the keys' first differing byte is among them, or the zero
// padding puts the shorter key first. 0 when the heads are equal and the
// keys' texts must decide.
int CompareHeads(const SortHead& a, const SortHead& b) {
  for (int word = 0; word < 3; ++word) {
    if (a.words[word] != b.words[word]) {
      return a.words[word] < b.words[word] ? -1 : 1;
    }
  }
  return 0;
}

// Whether a goes before b in the order of |compare|, given the order of
// their heads, |heads|, which is not 0.
bool BeforeByHeads(int heads, const LogCompare& compare) {
  return compare.ascending() ? heads < 0 : heads > 0;
}

// A record's sort key, read once, and where the record stands.
struct SortEntry {
  SortHead head;
  const char* text;
  uint32_t length;
  uint32_t index;

  std::string_view key() const { return std::string_view(text, length); }
};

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

// Where the reader puts the lines it keeps: appends each one's record at
// once, in the order of the file.
class RecordAppender {
 public:
  explicit RecordAppender(LogRecords* records) : records_(records) {}

  void Reserve(size_t count) { records_->reserve(records_->size() + count); }
  void Keep(const LogRecordTexts& texts) { builder_.Append(texts, records_); }

 private:
  LogRecords* records_;
  LogRecordBuilder builder_;
};

// Where the query's reader puts the lines it keeps: holds them until all
// are read, sorts them by the query's key and only then builds their
// records, in sorted order. Records built in file order would have to be
// moved into place afterwards, and every later walk over them (the export,
// and the release at the end) would then visit their memory at random.
class SortedRecordMaker {
 public:
  explicit SortedRecordMaker(const LogCompare& compare)
      : compare_(compare), key_(RecordMemberNamed(compare.key())) {}

  void Reserve(size_t count) { kept_.reserve(count); }

  void Keep(const LogRecordTexts& texts) {
    kept_.push_back({SortHeadOf(MemberText(texts, key_)), texts});
  }

  // Appends the records of the kept lines to |records| in the order of the
  // query, with an unstable sort over all of them.
  void MakeRecords(LogRecords* records) {
    const LogCompare& compare = compare_;
    const RecordMember key = key_;
    std::sort(kept_.begin(), kept_.end(),
              [&compare, key](const KeptLine& a, const KeptLine& b) {
                const int heads = CompareHeads(a.head, b.head);
                if (heads != 0) return BeforeByHeads(heads, compare);
                return compare(MemberText(a.texts, key),
                               MemberText(b.texts, key));
              });
    records->reserve(records->size() + kept_.size());
    LogRecordBuilder builder;
    for (const KeptLine& line : kept_) builder.Append(line.texts, records);
    decltype(kept_)().swap(kept_);
  }

 private:
  struct KeptLine {
    SortHead head;
    LogRecordTexts texts;
  };

  const LogCompare& compare_;
  const RecordMember key_;
  std::vector<KeptLine, LogArrayAllocator<KeptLine>> kept_;
};

// The level code as strtol reads it in base 10. The log store writes a
// single digit, which needs no call.
long LevelCode(const char* field) {
  if (field[0] >= '0' && field[0] <= '9' && field[1] == '\0') {
    return field[0] - '0';
  }
  return strtol(field, nullptr, 10);
}

// Turns split lines into the texts of records: tests them, counts the kept
// ones by level and hands them to |Sink|.
template <typename Sink>
class LogLineReader {
 public:
  LogLineReader(const LogLineTests& tests, LogLevelCounts* counts, Sink* sink)
      : tests_(tests), counts_(counts), sink_(sink) {}

  void Read(char* line) {
    LogLineFields fields;
    if (!SplitLogLine(line, &fields)) {
      // The split has cut the line after its first field.
      DR_SYSLOG(LOG_ERR, "Wrong log: %s", line);
      return;
    }
    if (PassesTests(fields, tests_)) Keep(fields);
  }

  size_t kept() const { return kept_; }

 private:
  // Keeps the line and counts it by its level code.
  void Keep(const LogLineFields& fields) {
    const long code = LevelCode(fields.level);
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
    sink_->Keep({fields.time, fields.user, fields.event, level});
    ++kept_;
  }

  const LogLineTests& tests_;
  LogLevelCounts* counts_;
  Sink* sink_;
  size_t kept_ = 0;
};

// The room to make for kept lines before reading: as many as the log store
// said it wrote, but never more than the text can hold (a record's line
// takes at least ten bytes). Only when no test can drop a line; otherwise
// the room grows with what is kept, as room made for every line would be
// populated, and mostly wasted, at once.
size_t RoomForKeptLines(const LogLineTests& tests, size_t text_size,
                        int expected_lines) {
  const bool keeps_every_line = tests.keyword.empty() &&
                                tests.loglevel.empty() && tests.from.empty() &&
                                tests.to.empty();
  if (!keeps_every_line || expected_lines <= 0) return 0;
  return std::min(static_cast<size_t>(expected_lines), text_size / 10 + 1);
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

// Reads the log dumped to |path| and hands the lines that pass |tests| to
// |sink|. Each line is cut out of the whole text in place, and the kept
// ones point into it; |records|, which gets their records, then keeps it.
template <typename Sink>
void ReadDumpedLog(const char* path, int expected_lines,
                   const LogLineTests& tests, LogLevelCounts* counts,
                   Sink* sink, LogRecords* records) {
  LogText text;
  size_t length = 0;
  if (!ReadWholeFile(path, &text, &length)) return;
  sink->Reserve(RoomForKeptLines(tests, length, expected_lines));
  LogLineReader<Sink> reader(tests, counts, sink);
  char* const end = text.data() + length;
  for (char* line = text.data(); line < end;) {
    char* newline = static_cast<char*>(memchr(line, '\n', end - line));
    char* const line_end = newline != nullptr ? newline : end;
    *line_end = '\0';
    reader.Read(line);
    line = line_end + 1;
  }
  if (reader.kept() > 0) records->KeepText(std::move(text));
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

// The work of ReadLogRecords, with the kept lines handed to |sink|.
template <typename Sink>
void DumpAndReadLog(const LogFilter& filter, LogLevelCounts* counts,
                    Sink* sink, LogRecords* records) {
  const LogLineTests tests = PrepareTests(filter);
  char tmp_name[kPathSize] = {};
  NUBCFileITmpName("/tmp/qumolog", tmp_name, sizeof(tmp_name));
  const int written = QUMOLogGet1(QUMO_LOG_KIND_DR, tmp_name, "enu");
  if (written != -1) {
    ReadDumpedLog(tmp_name, written, tests, counts, sink, records);
  }
  RemoveTmpFile(tmp_name);
}

// The end of a query: the records in order and the page cut from them.
int32_t FinishQuery(SortedRecordMaker* maker, const LogCompare& compare,
                    const LogFilter& filter, Json::Value* page,
                    LogRecords* records) {
  const bool had_records = !records->empty();
  maker->MakeRecords(records);
  // Records that were in the list before go into the order too.
  if (had_records) SortLogRecords(records, compare);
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

// Below this, arrays come from the heap: a mapping of their own would cost
// more than the faults it saves.
constexpr size_t kMappedArraySize = 1 << 20;

// A large array is about to be filled, so it is mapped for it and populated
// at once, in huge pages where the kernel has them: a million records need
// some 230 MB of such arrays (the dumped text, the kept lines, the record
// list), which page by page would cost tens of thousands of page faults and
// even populated in small pages about 0.1 s. Where huge pages cannot be had
// the populating falls back to small ones, and where it cannot be done at
// all the pages are faulted in as they are used.
void* AllocateLogArray(size_t bytes) {
  if (bytes < kMappedArraySize) return ::operator new(bytes);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  madvise(memory, bytes, MADV_HUGEPAGE);
  madvise(memory, bytes, MADV_POPULATE_WRITE);
  return memory;
}

void FreeLogArray(void* memory, size_t bytes) {
  if (bytes < kMappedArraySize) {
    ::operator delete(memory);
  } else {
    munmap(memory, bytes);
  }
}

LogText::LogText(size_t size)
    : data_(size == 0 ? nullptr : static_cast<char*>(AllocateLogArray(size))),
      size_(size) {}

LogText::LogText(LogText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

LogText& LogText::operator=(LogText&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) FreeLogArray(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

LogText::~LogText() {
  if (data_ != nullptr) FreeLogArray(data_, size_);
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
  RecordAppender appender(records);
  DumpAndReadLog(filter, counts, &appender, records);
  return static_cast<int>(records->size());
}

void ReadLogFile(const char* path, int expected_lines, LogRecords* records,
                 LogLevelCounts* counts, const LogFilter& filter) {
  RecordAppender appender(records);
  ReadDumpedLog(path, expected_lines, PrepareTests(filter), counts, &appender,
                records);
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
  std::vector<SortEntry> order;
  order.reserve(records->size());
  for (size_t i = 0; i < records->size(); ++i) {
    const std::string_view key = compare.Key((*records)[i]);
    order.push_back({SortHeadOf(key), key.data(),
                     static_cast<uint32_t>(key.size()),
                     static_cast<uint32_t>(i)});
  }
  std::sort(order.begin(), order.end(),
            [&compare](const SortEntry& a, const SortEntry& b) {
              const int heads = CompareHeads(a.head, b.head);
              if (heads != 0) return BeforeByHeads(heads, compare);
              return compare(a.key(), b.key());
            });
  ApplyOrder(&order, records);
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
  SortedRecordMaker maker(compare);
  DumpAndReadLog(filter, counts, &maker, records);
  return FinishQuery(&maker, compare, filter, page, records);
}

int32_t QueryLogFile(const char* path, int expected_lines, Json::Value* page,
                     LogLevelCounts* counts, const LogFilter& filter,
                     LogRecords* records) {
  const LogCompare compare(filter);
  SortedRecordMaker maker(compare);
  ReadDumpedLog(path, expected_lines, PrepareTests(filter), counts, &maker,
                records);
  return FinishQuery(&maker, compare, filter, page, records);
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
