// Log records as views into the text of a dumped log: where a record's
// fields stand in the text, its level and the head of its sort key, with no
// memory of its own. JSON objects are made only for the records answered.
#ifndef QUMO_LOG_LOG_RECORD_H_
#define QUMO_LOG_LOG_RECORD_H_

#include <json/value.h>
#include <stdint.h>

#include <string_view>
#include <utility>

#include "log/log_text.h"

namespace dr {

enum class LogLevel : uint8_t { kInfo, kWarn, kError };

// "info", "warn" or "err": the record's "level" member.
const char* LogLevelName(LogLevel level);

// The level of a line's level field, read as strtol reads it in base 10: 3
// is an error, 2 a warning, anything else information.
LogLevel LogLevelOfCode(const char* code);

// The first 16 bytes of a sort key, zero-padded, as two big-endian words:
// compared as numbers they order most pairs of keys as their texts do.
struct SortHead {
  uint64_t words[2];
};

SortHead SortHeadOf(std::string_view key);

// One record. Its texts are terminated in the log's text; "user" and
// "event" follow "time" there. |time| also tells the record's place in the
// log: a later line has a later address.
struct LogRecordView {
  SortHead head;  // of the key the query orders by
  const char* time;
  const char* user;
  const char* event;
  LogLevel level;
  uint32_t place = 0;  // in the page, once the page is in order
};

// The members of a record that an order can name.
enum class RecordMember { kTime, kUser, kEvent, kLevel, kLogType, kNone };

// The member called |name|; kNone for a name no member has.
RecordMember RecordMemberNamed(std::string_view name);

// The terminated text of |member| in |record|: what its JSON object holds
// there, "" for kNone. Its length is not measured: keys are compared as
// terminated texts.
const char* MemberText(const LogRecordView& record, RecordMember member);

// The JSON object of a record: "time", "user", "event", "log_type"
// ("drlog") and "level", all strings that the object owns or that are
// constants.
Json::Value LogRecordJson(const LogRecordView& record);

// The kept records of one dumped log, with the text they point into.
class LogRecords {
 public:
  using Views = LogArray<LogRecordView>;

  LogRecords() = default;
  LogRecords(LogRecords&&) = default;
  LogRecords& operator=(LogRecords&&) = default;

  // Takes |text| and room for |capacity| records, |ready| of them made
  // ready at once.
  void Start(LogText text, size_t capacity, size_t ready);

  char* text() { return text_.data(); }
  const char* text() const { return text_.data(); }
  size_t text_length() const { return text_.length(); }

  // |record| points into text(); at most as many as Start made room for.
  void Add(const LogRecordView& record) { views_.push_back(record); }

  size_t size() const { return views_.size(); }
  bool empty() const { return views_.empty(); }
  LogRecordView* begin() { return views_.begin(); }
  LogRecordView* end() { return views_.end(); }
  const LogRecordView* begin() const { return views_.begin(); }
  const LogRecordView* end() const { return views_.end(); }
  const LogRecordView& operator[](size_t i) const { return views_[i]; }

  // The record at place |i| of the order the records were sorted in: a
  // large log is sorted in parts, which leaves the views in sorted runs
  // and the merged order as their places (SortLogRecords); otherwise the
  // views themselves are in order.
  const LogRecordView& InOrder(size_t i) const {
    return order_.empty() ? views_[i] : views_[order_[i]];
  }
  // The places of the views in their order, one per view; an empty array
  // says the views are in order themselves.
  using Order = LogArray<uint32_t>;
  void SetOrder(Order order) { order_ = std::move(order); }

  // The text before |text| is read no more, nor are the views before
  // |view|: their memory may go back (LogMemory::ReleaseFront).
  void ReleaseTextBefore(const char* text) { text_.ReleaseBefore(text); }
  void ReleaseViewsBefore(const LogRecordView* view) {
    views_.ReleaseBefore(view);
  }

  // For a reader that fills the views in parts, each in a region of its
  // own: the room Start made, which views may be written anywhere in; the
  // pages of its views from |first| up to |last| filled at once, or given
  // back once they hold nothing; and the first |size| of it made the
  // records.
  LogRecordView* room() { return views_.begin(); }
  void PopulateRoom(size_t first, size_t last) { views_.Populate(first, last); }
  void DiscardRoom(size_t first, size_t last) { views_.Discard(first, last); }
  void UseSmallPagesForRoom() { views_.UseSmallPages(); }
  void SetSize(size_t size) { views_.resize(size); }

  // Lets go of the text and the views.
  void Release() { *this = LogRecords(); }

 private:
  LogText text_;
  Views views_;
  Order order_;
};

// Splits |line| in place into five tab-separated fields as strtok_r does
// with the one separator tab: runs of tabs count as one and leading tabs
// are skipped, and each field taken is terminated. The event is whatever
// follows the single tab that ends the fifth field. False, with the line
// cut after its first field, when there are fewer than five.
struct LogLineFields {
  const char* level;
  const char* time;
  const char* user;
  const char* event;
};

bool SplitLogLine(char* line, LogLineFields* fields);

}  // namespace dr

#endif  // QUMO_LOG_LOG_RECORD_H_
