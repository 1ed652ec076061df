// The request parameters of "list" and "export", read into what the log
// query and the download take. A parameter may be absent (or null), and
// then has its default; one of a JSON type the method cannot read, or a
// number that does not fit where it is read, makes the request unusable.
#ifndef QUMO_LOG_LOG_PARAMS_H_
#define QUMO_LOG_LOG_PARAMS_H_

#include <string>

#include "log/log_query.h"
#include "webapi_host.h"

namespace dr {

// "offset" and "limit" (integers of 32 bits; an offset below 0 counts as
// 0, a limit below -1 as -1), "sort_dir", "sort_by", "loglevel" and
// "keyword" (texts; a number or a boolean is read as its JSON text),
// "datefrom" and "dateto" (integers of 64 bits). False when one of them
// cannot be read; |filter| is then unspecified.
bool ListFilterFromRequest(const QUMO::APIRequest& request, LogFilter* filter);

// What "export" reads: the filter's "datefrom", "dateto", "loglevel" and
// "keyword" as "list" reads them (paging and order are fixed: the whole
// log, newest first), and the texts "filename", "exporttype" and "title".
struct ExportRequest {
  LogFilter filter;
  std::string filename;
  std::string exporttype;
  std::string title;
};

// False when one of the parameters above cannot be read.
bool ExportRequestFrom(const QUMO::APIRequest& request, ExportRequest* out);

}  // namespace dr

#endif  // QUMO_LOG_LOG_PARAMS_H_
