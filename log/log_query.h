// Reading the disaster-recovery log into records, and the query that
// filters, orders and pages them for "list" and "export". Internal to the
// module: nothing here is exported from the plug-in.
#ifndef QUMO_LOG_LOG_QUERY_H_
#define QUMO_LOG_LOG_QUERY_H_

#include <json/value.h>
#include <stdint.h>
#include <time.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Records kept by the reader, counted by level. The caller zeroes them.
struct LogLevelCounts {
  int32_t info = 0;
  int32_t warn = 0;
  int32_t error = 0;
};

// The log query request shared by "list" and "export".
struct LogFilter {
  int32_t offset = 0;   // first record of the page, in sorted order
  int32_t limit = -1;   // records in the page; -1 for all from offset on
  std::string sort_dir = "DESC";  // "ASC" ascending, anything else descending
  std::string sort_by = "time";   // the record member to sort by
  std::string keyword;            // searched in "event" and "user"; "" for none
  time_t datefrom = 0;            // lower time bound; 0 for none
  time_t dateto = 0;              // upper time bound; 0 for none
  std::string loglevel;  // must contain a record's level code; "" for none
};

// Memory for the log query's arrays. Large ones are mapped for them by the
// module, in huge pages where the kernel has them, and populated in one
// call rather than page fault by page fault, as they are filled right away;
// small ones come from the heap. |bytes| must be the same in both calls.
void* AllocateLogArray(size_t bytes);
void FreeLogArray(void* memory, size_t bytes);

// The allocator of the query's arrays.
template <typename T>
struct LogArrayAllocator {
  using value_type = T;
  LogArrayAllocator() = default;
  template <typename U>
  LogArrayAllocator(const LogArrayAllocator<U>&) {}  // NOLINT: converting
  T* allocate(size_t count) {
    return static_cast<T*>(AllocateLogArray(count * sizeof(T)));
  }
  void deallocate(T* array, size_t count) {
    FreeLogArray(array, count * sizeof(T));
  }
  template <typename U>
  bool operator==(const LogArrayAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const LogArrayAllocator<U>&) const { return false; }
};

// Memory of the module's own (from AllocateLogArray) that holds the text of
// a dumped log while records point into it. Move-only; released when it
// goes.
class LogText {
 public:
  LogText() = default;
  // Room for |size| bytes; throws std::bad_alloc when there is none.
  explicit LogText(size_t size);
  LogText(LogText&& other) noexcept;
  LogText& operator=(LogText&& other) noexcept;
  LogText(const LogText&) = delete;
  LogText& operator=(const LogText&) = delete;
  ~LogText();

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Log records: JSON objects whose members "time", "user", "event",
// "log_type" and "level" are all strings, in a list that also keeps the
// text they were read from. The reader's records hold their texts as
// Json::StaticString values pointing into that text, so a record must not
// be copied out of the list into anything that lives longer: a copy keeps
// pointing into the text, which goes with the list. AppendLogPage makes
// copies that own their texts.
class LogRecords {
 public:
  using List = std::vector<Json::Value, LogArrayAllocator<Json::Value>>;
  using iterator = List::iterator;
  using const_iterator = List::const_iterator;

  LogRecords() = default;
  LogRecords(std::initializer_list<Json::Value> records) : records_(records) {}
  LogRecords(LogRecords&&) = default;
  LogRecords& operator=(LogRecords&&) = default;
  // A copy would share the text without owning it.
  LogRecords(const LogRecords&) = delete;
  LogRecords& operator=(const LogRecords&) = delete;

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  Json::Value& operator[](size_t i) { return records_[i]; }
  const Json::Value& operator[](size_t i) const { return records_[i]; }
  iterator begin() { return records_.begin(); }
  iterator end() { return records_.end(); }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }

  void reserve(size_t count) { records_.reserve(count); }
  void push_back(const Json::Value& record) { records_.push_back(record); }
  void push_back(Json::Value&& record) { records_.push_back(std::move(record)); }
  Json::Value& emplace_back(const Json::Value& record) {
    return records_.emplace_back(record);
  }

  // Keeps |text| as long as the records, which may point into it.
  void KeepText(LogText text) { texts_.push_back(std::move(text)); }

 private:
  // Declared first so that it goes last, after the records.
  std::vector<LogText> texts_;
  List records_;
};

// True when the log store names a file for the disaster-recovery log and
// that file exists.
bool LogFileExists();

// True when |part| occurs in |text| once both are upper-cased as UTF-8. An
// empty text or part never matches, and neither does invalid UTF-8.
bool ContainsIgnoreCase(const char* text, const char* part);

// Has the log store dump the disaster-recovery log into a temporary file,
// appends the records that pass |filter| in file order, adds them to
// |counts| and removes the file. Returns the number of records in |records|.
int ReadLogRecords(LogRecords* records, LogLevelCounts* counts,
                   const LogFilter& filter);

// The reading half of ReadLogRecords, on a log already dumped to |path|,
// which is left in place. |expected_lines| is what the log store said it
// wrote (0 when unknown); it only sizes the storage.
void ReadLogFile(const char* path, int expected_lines, LogRecords* records,
                 LogLevelCounts* counts, const LogFilter& filter);

// The string member |key| of |record| without copying it; "" when the
// record lacks it.
std::string_view LogRecordText(const Json::Value& record,
                               std::string_view key);

// The order of the query: by the text of one member, ascending exactly when
// sort_dir is "ASC". Texts compare as unsigned bytes, a prefix first.
class LogCompare {
 public:
  explicit LogCompare(const LogFilter& filter);

  // The text this order reads from |record|; it lives as long as the record.
  std::string_view Key(const Json::Value& record) const {
    return LogRecordText(record, key_);
  }

  const std::string& key() const { return key_; }
  bool ascending() const { return ascending_; }

  bool operator()(std::string_view x, std::string_view y) const {
    return ascending_ ? x < y : y < x;
  }
  bool operator()(const Json::Value& a, const Json::Value& b) const {
    return (*this)(Key(a), Key(b));
  }

 private:
  std::string key_;
  bool ascending_;
};

// Puts |records| in the order of |compare| with an unstable sort; records
// with equal keys end up in no defined order.
void SortLogRecords(LogRecords* records, const LogCompare& compare);

// Appends to |page| copies of the sorted records from filter.offset on, at
// most filter.limit of them (all when it is -1). The copies own their texts,
// so the page outlives the records.
void AppendLogPage(const LogRecords& records, const LogFilter& filter,
                   Json::Value* page);

// The log query: reads the records that match |filter| into |records|,
// sorts them and appends the requested page to |page|, which may be null
// when the caller reads only |records|. Returns the number of matching
// records; 0, without asking the log store, when the log file is missing.
int32_t QueryLogRecords(Json::Value* page, LogLevelCounts* counts,
                        const LogFilter& filter, LogRecords* records);

// What QueryLogRecords does once the log store has dumped the log, on a log
// already dumped to |path|, which is left in place. |expected_lines| is as
// for ReadLogFile.
int32_t QueryLogFile(const char* path, int expected_lines, Json::Value* page,
                     LogLevelCounts* counts, const LogFilter& filter,
                     LogRecords* records);

#endif  // QUMO_LOG_LOG_QUERY_H_
