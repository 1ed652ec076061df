#include "log/log_order.h"

#include <string.h>

#include <algorithm>
#include <functional>

namespace dr {

namespace {

// -1, 0 or 1 as |a| sorts before, with or after |b|, by their heads alone.
int CompareHeads(const SortHead& a, const SortHead& b) {
  for (int word = 0; word < 2; ++word) {
    if (a.words[word] != b.words[word]) {
      return a.words[word] < b.words[word] ? -1 : 1;
    }
  }
  return 0;
}

// The order of two keys whose heads are equal. A key shorter than the head
// ends in it with zero padding (keys hold no zero byte), so then both keys
// are the head's text; otherwise both go on past it.
int CompareTails(const SortHead& head, std::string_view a, std::string_view b) {
  if ((head.words[1] & 0xff) == 0) return 0;
  const size_t skip = sizeof(head.words);
  const int tails = strcmp(a.data() + skip, b.data() + skip);
  return tails < 0 ? -1 : tails > 0 ? 1 : 0;
}

}  // namespace

LogCompare::LogCompare(const std::string& sort_by, const std::string& sort_dir)
    : key_(RecordMemberNamed(sort_by)), ascending_(sort_dir == "ASC") {}

bool LogCompare::operator()(const LogRecordView& a,
                            const LogRecordView& b) const {
  int order = CompareHeads(a.head, b.head);
  if (order == 0) {
    order = CompareTails(a.head, MemberText(a, key_), MemberText(b, key_));
  }
  if (order == 0) {
    order = std::less<const char*>()(a.time, b.time) ? -1
            : a.time == b.time                       ? 0
                                                     : 1;
  }
  return ascending_ ? order < 0 : order > 0;
}

void SortLogRecords(LogRecords* records, const LogCompare& compare) {
  std::sort(records->begin(), records->end(), compare);
}

PageSpan PageSpanOf(size_t size, int32_t offset, int32_t limit) {
  // 64-bit, so that an offset near the 32-bit limit cannot overflow.
  const int64_t all = static_cast<int64_t>(size);
  const int64_t first = std::min<int64_t>(std::max(offset, 0), all);
  const int64_t last =
      limit == -1 ? all : std::min(all, int64_t{offset} + int64_t{limit});
  return {static_cast<size_t>(first),
          static_cast<size_t>(std::max(first, last))};
}

void SelectLogPage(LogRecords* records, const LogCompare& compare,
                   PageSpan page) {
  if (page.first == page.last) return;
  LogRecordView* const begin = records->begin();
  LogRecordView* const end = records->end();
  // The records before the page's end in the order, then those from its
  // start on.
  if (begin + page.last < end) {
    std::nth_element(begin, begin + page.last, end, compare);
  }
  if (page.first > 0) {
    std::nth_element(begin, begin + page.first, begin + page.last, compare);
  }
  std::sort(begin + page.first, begin + page.last, compare);
}

}  // namespace dr
