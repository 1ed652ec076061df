#include "log/log_page.h"

#include <algorithm>
#include <functional>

#include "log/log_text.h"

namespace dr {

void BuildLogPage(LogRecords* records, PageSpan span, Json::Value* page) {
  LogRecordView* const first = records->begin() + span.first;
  LogRecordView* const last = records->begin() + span.last;
  const size_t size = span.last - span.first;
  // The page's places, made empty in its order, where the objects go.
  LogArray<Json::Value*> places(size, size);
  for (LogRecordView* record = first; record != last; ++record) {
    record->place = static_cast<uint32_t>(places.size());
    places.push_back(&page->append(Json::Value()));
  }
  // Into the order of the text: a later line has a later address, and the
  // texts of a record follow its time.
  std::sort(first, last, [](const LogRecordView& a, const LogRecordView& b) {
    return std::less<const char*>()(a.time, b.time);
  });
  for (LogRecordView* record = first; record != last; ++record) {
    *places[record->place] = LogRecordJson(*record);
    // No record left to make starts before the next one's time.
    const LogRecordView* const next = record + 1;
    records->ReleaseTextBefore(
        next != last ? next->time : records->text() + records->text_length());
    records->ReleaseViewsBefore(next);
  }
  records->Release();
}

}  // namespace dr
