// The page of a "list" answer: the JSON objects of the records it holds.
#ifndef QUMO_LOG_LOG_PAGE_H_
#define QUMO_LOG_LOG_PAGE_H_

#include <json/value.h>

#include "log/log_order.h"
#include "log/log_record.h"

namespace dr {

// Appends to |page| the JSON objects of the records at the places of |span|,
// which are in order there (SelectLogPage), and lets go of every record.
// The objects are made in the order of the log's text, each put in its
// place in the page, and the memory of the text and of the views behind
// them goes back as they are made: at the page's largest, little of the
// text is left. |records| is left empty.
void BuildLogPage(LogRecords* records, PageSpan span, Json::Value* page);

}  // namespace dr

#endif  // QUMO_LOG_LOG_PAGE_H_
