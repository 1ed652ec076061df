// The order of the log query, and putting records in it: the whole log for
// the export, only the requested page for "list".
#ifndef QUMO_LOG_LOG_ORDER_H_
#define QUMO_LOG_LOG_ORDER_H_

#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>

#include "log/log_record.h"

namespace dr {

// By the text of one member, ascending exactly when sort_dir is "ASC";
// texts compare as unsigned bytes, a prefix first. Records whose texts are
// equal go by their place in the log, in the same direction: newest first
// when descending, oldest first when ascending. So no two records are
// equal, and every page of one log is a slice of one order.
class LogCompare {
 public:
  LogCompare(const std::string& sort_by, const std::string& sort_dir);

  // The head of the key of a record to be; |record.head| is not read.
  SortHead HeadOf(const LogRecordView& record) const {
    const char* const key = KeyOf(record);
    return SortHeadOf(std::string_view(key, strnlen(key, sizeof(SortHead))));
  }

  bool operator()(const LogRecordView& a, const LogRecordView& b) const;

 private:
  // The terminated text of the key (MemberText).
  const char* KeyOf(const LogRecordView& record) const;

  RecordMember key_;
  bool ascending_;
};

// Puts every record in the order of |compare|, as LogRecords::InOrder
// reads it. A large log is sorted in parts on threads of their own
// (PartsFor), a small one in place as one part.
void SortLogRecords(LogRecords* records, const LogCompare& compare);

// The same in |parts| parts: with more than one, the views end in that many
// sorted runs, merged into the order of their places, unless they were in
// order or in its reverse already, and end in order.
void SortLogRecords(LogRecords* records, const LogCompare& compare,
                    size_t parts);

// Where a page stands in the order of the records: the places from |first|
// up to |last|, none when the page is empty.
struct PageSpan {
  size_t first;
  size_t last;
};

// The page of |limit| records (all to the end when |limit| is -1) from
// |offset| on, among |size| records.
PageSpan PageSpanOf(size_t size, int32_t offset, int32_t limit);

// Puts in the order of |compare| only the records at the places of |page|
// in that order, each at its place; the others are left in no defined
// order.
void SelectLogPage(LogRecords* records, const LogCompare& compare,
                   PageSpan page);

}  // namespace dr

#endif  // QUMO_LOG_LOG_ORDER_H_
