// The download that "export" writes: its HTTP header block and the log as a
// CSV or an HTML document. The writers only write; they log nothing, and
// stop once the writer has failed.
#ifndef QUMO_LOG_EXPORT_DOCUMENT_H_
#define QUMO_LOG_EXPORT_DOCUMENT_H_

#include <string>

#include "log/download_writer.h"
#include "log/log_record.h"
#include "webapi_host.h"

namespace dr {

enum class ExportType { kCsv, kHtml };

// "csv", in small letters, selects CSV; anything else HTML.
ExportType ExportTypeNamed(const std::string& name);

// The header lines and the empty line that end the HTTP header, naming the
// download |base_name| with the type's extension.
void WriteExportHeader(DownloadWriter* out, ExportType type,
                       const std::string& base_name);

// The title line and, when there are records, the heading line and one line
// per record, CR LF ended. A field is quoted when it holds a comma, a double
// quote or a line break, and begins with a single quote when its text
// begins with =, +, -, @, a tab or a CR, which a spreadsheet would run.
void WriteCsvDocument(DownloadWriter* out, const StringBundle& strings,
                      const std::string& title_key, const LogRecords& records);

// The page with a titled table: a heading row when there are records, then
// every record as a row of escaped cells, all on one line.
void WriteHtmlDocument(DownloadWriter* out, const StringBundle& strings,
                       const std::string& title_key, const LogRecords& records);

}  // namespace dr

#endif  // QUMO_LOG_EXPORT_DOCUMENT_H_
