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

// How a document's rows are written: |parts| stretches of |rows| rows at a
// time, each formatted on a thread of its own into a buffer of |bytes|
// bytes, then handed on in order.
struct DocumentParts {
  size_t parts;
  size_t rows;
  size_t bytes;
};

// For |records|: a part per 4 MiB of their text (PartsFor), the buffers a
// few MiB together.
DocumentParts DocumentPartsFor(const LogRecords& records, ExportType type);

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
void WriteCsvDocumentInParts(DownloadWriter* out, const StringBundle& strings,
                             const std::string& title_key,
                             const LogRecords& records,
                             const DocumentParts& parts);

// The page with a titled table: a heading row when there are records, then
// every record as a row of escaped cells, all on one line.
// Both write the records in their order (LogRecords::InOrder), in parts
// as DocumentPartsFor says unless |parts| says otherwise; the bytes are the
// same however many parts.
void WriteHtmlDocument(DownloadWriter* out, const StringBundle& strings,
                       const std::string& title_key, const LogRecords& records);
void WriteHtmlDocumentInParts(DownloadWriter* out, const StringBundle& strings,
                              const std::string& title_key,
                              const LogRecords& records,
                              const DocumentParts& parts);

}  // namespace dr

#endif  // QUMO_LOG_EXPORT_DOCUMENT_H_
