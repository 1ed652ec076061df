#include "log/export_document.h"

#include <string_view>

namespace {

// The four columns, in order: localization keys of the headings and, in
// HTML, the align attribute of each data cell.
constexpr const char* kColumnKeys[] = {"logattr", "log_time", "log_account",
                                       "log_action"};

void Put(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

std::string_view LevelWord(std::string_view level) {
  if (level == "err") return "Error";
  if (level == "warn") return "Warning";
  if (level == "info") return "Information";
  return "";
}

// The cell values of a record, column by column.
struct ExportRow {
  std::string_view values[4];
};

ExportRow RowOf(const Json::Value& record) {
  return {{LevelWord(LogRecordText(record, "level")),
           LogRecordText(record, "time"), LogRecordText(record, "user"),
           LogRecordText(record, "event")}};
}

bool NeedsCsvQuotes(std::string_view field) {
  for (const char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// Quotes a field only when a reader would otherwise split or cut it, so an
// event with just a comma reads "a,b" as it always has; inner quotes double.
void WriteCsvField(std::FILE* out, std::string_view field) {
  if (!NeedsCsvQuotes(field)) {
    Put(out, field);
    return;
  }
  std::fputc('"', out);
  for (size_t quote = field.find('"'); quote != std::string_view::npos;
       quote = field.find('"')) {
    Put(out, field.substr(0, quote + 1));
    std::fputc('"', out);
    field.remove_prefix(quote + 1);
  }
  Put(out, field);
  std::fputc('"', out);
}

void WriteCsvLine(std::FILE* out, const ExportRow& row) {
  Put(out, row.values[0]);
  std::fputc(',', out);
  Put(out, row.values[1]);
  std::fputc(',', out);
  WriteCsvField(out, row.values[2]);
  std::fputc(',', out);
  WriteCsvField(out, row.values[3]);
  Put(out, "\r\n");
}

void WriteHtmlHeadingRow(std::FILE* out, const StringBundle& strings) {
  Put(out, "<tr>");
  for (const char* key : kColumnKeys) {
    Put(out, "<th>");
    Put(out, strings.Text(key, ""));
    Put(out, "</th>");
  }
  Put(out, "</tr>\n");
}

}  // namespace

ExportType ExportTypeNamed(const std::string& name) {
  return name == "csv" ? ExportType::kCsv : ExportType::kHtml;
}

void WriteExportHeader(std::FILE* out, ExportType type,
                       const std::string& base_name) {
  const bool csv = type == ExportType::kCsv;
  Put(out, csv ? "Content-Type: text/csv\r\n"
               : "Content-Type: application/xxx\r\n");
  const std::string file_name = base_name + (csv ? ".csv" : ".html");
  Put(out, "Content-Disposition:attachment; filename=\"");
  Put(out, QUMO::WebUtils::EncodeURL(file_name.c_str()));
  Put(out, "\"\r\n\r\n");
}

void WriteCsvDocument(std::FILE* out, const StringBundle& strings,
                      const std::string& title_key, const LogRecords& records) {
  Put(out, strings.Text(title_key.c_str(), ""));
  Put(out, "\r\n");
  if (records.empty()) return;
  for (const char* key : kColumnKeys) {
    Put(out, strings.Text(key, ""));
    std::fputc(',', out);
  }
  Put(out, "\r\n");
  for (const Json::Value& record : records) WriteCsvLine(out, RowOf(record));
}

void WriteHtmlDocument(std::FILE* out, const StringBundle& strings,
                       const std::string& title_key,
                       const LogRecords& records) {
  Put(out,
      "<html><head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=utf-8;\">\n"
      "</head>\n"
      "<body>\n");
  std::fprintf(out, "<center><h2> %s </h2></center>\n",
               strings.Text(title_key.c_str(), ""));
  std::fprintf(out, "<table border=1 width=95%%>\n");
  if (!records.empty()) WriteHtmlHeadingRow(out, strings);

  // The cell openings are the same in every row; format them once.
  std::string cell_openings[4];
  for (int column = 0; column < 4; ++column) {
    cell_openings[column] =
        std::string("<td align=\"") + kColumnKeys[column] + "\" >";
  }
  std::string cell;
  for (const Json::Value& record : records) {
    const ExportRow row = RowOf(record);
    Put(out, "<tr>");
    for (int column = 0; column < 4; ++column) {
      Put(out, cell_openings[column]);
      cell.assign(row.values[column]);
      Put(out, QUMO::WebUtils::EncodeHtml(cell, false));
      Put(out, "</td>");
    }
    Put(out, "</tr>");
  }
  Put(out, "</table></body></html>");
}
