#include "log/export_document.h"

#include <string.h>

#include <string_view>

namespace dr {
namespace {

// The four columns, in order: localization keys of the headings and, in
// HTML, the align attribute of each data cell.
constexpr const char* kColumnKeys[] = {"logattr", "log_time", "log_account",
                                       "log_action"};

// The level words, by LogLevel.
constexpr std::string_view kLevelWords[] = {"Information", "Warning", "Error"};
constexpr int kLevelWordCount = 3;

int LevelWordIndex(LogLevel level) { return static_cast<int>(level); }

// The cell values of a record, column by column, the level as its word.
struct ExportRow {
  std::string_view values[4];
  int level_word;
};

ExportRow RowOf(const LogRecordView& record) {
  ExportRow row;
  row.level_word = LevelWordIndex(record.level);
  row.values[0] = kLevelWords[row.level_word];
  row.values[1] = record.time;
  row.values[2] = record.user;
  row.values[3] = record.event;
  return row;
}

// Whether EncodeHtml would change |text|: it changes only these bytes.
bool NeedsHtmlEncoding(std::string_view text) {
  for (const char byte : {'&', '<', '>', '"', '\'', '\n'}) {
    if (memchr(text.data(), byte, text.size()) != nullptr) return true;
  }
  return false;
}

bool NeedsCsvQuotes(std::string_view field) {
  // memchr looks at many bytes at a time: four such scans of a field cost
  // less than one loop that tests every byte four ways.
  for (const char byte : {',', '"', '\r', '\n'}) {
    if (memchr(field.data(), byte, field.size()) != nullptr) return true;
  }
  return false;
}

// A spreadsheet takes a cell that begins with one of these for a formula
// and runs it; OWASP's rule for CSV files is to begin such a cell with a
// single quote, which makes it text.
bool ReadsAsFormula(std::string_view field) {
  if (field.empty()) return false;
  switch (field[0]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

// Quotes a field only when a reader would otherwise split or cut it, so an
// event with just a comma reads "a,b" as it always has; inner quotes double.
// One that a spreadsheet would run begins with a single quote, inside the
// quotes.
void AppendCsvField(std::string_view field, std::string* line) {
  const bool formula = ReadsAsFormula(field);
  if (!NeedsCsvQuotes(field)) {
    if (formula) line->push_back('\'');
    line->append(field);
    return;
  }
  line->push_back('"');
  if (formula) line->push_back('\'');
  for (size_t quote = field.find('"'); quote != std::string_view::npos;
       quote = field.find('"')) {
    line->append(field.substr(0, quote + 1));
    line->push_back('"');
    field.remove_prefix(quote + 1);
  }
  line->append(field);
  line->push_back('"');
}

void AppendCsvLine(const ExportRow& row, std::string* text) {
  text->append(row.values[0]);
  text->push_back(',');
  AppendCsvField(row.values[1], text);
  text->push_back(',');
  AppendCsvField(row.values[2], text);
  text->push_back(',');
  AppendCsvField(row.values[3], text);
  text->append("\r\n");
}

void AppendHtmlHeadingRow(const StringBundle& strings, std::string* text) {
  text->append("<tr>");
  for (const char* key : kColumnKeys) {
    text->append("<th>").append(strings.Text(key, "")).append("</th>");
  }
  text->append("</tr>\n");
}

}  // namespace

ExportType ExportTypeNamed(const std::string& name) {
  return name == "csv" ? ExportType::kCsv : ExportType::kHtml;
}

void WriteExportHeader(DownloadWriter* out, ExportType type,
                       const std::string& base_name) {
  const bool csv = type == ExportType::kCsv;
  out->Put(csv ? "Content-Type: text/csv\r\n"
               : "Content-Type: application/xxx\r\n");
  const std::string file_name = base_name + (csv ? ".csv" : ".html");
  out->Put("Content-Disposition:attachment; filename=\"");
  out->Put(QUMO::WebUtils::EncodeURL(file_name.c_str()));
  out->Put("\"\r\n\r\n");
}

void WriteCsvDocument(DownloadWriter* out, const StringBundle& strings,
                      const std::string& title_key, const LogRecords& records) {
  std::string* text = out->text();
  text->append(strings.Text(title_key.c_str(), "")).append("\r\n");
  if (records.empty()) return;
  for (const char* key : kColumnKeys) {
    text->append(strings.Text(key, "")).push_back(',');
  }
  text->append("\r\n");
  for (const LogRecordView& record : records) {
    AppendCsvLine(RowOf(record), text);
    out->FlushIfFull();
    if (out->failed()) return;
  }
}

void WriteHtmlDocument(DownloadWriter* out, const StringBundle& strings,
                       const std::string& title_key,
                       const LogRecords& records) {
  std::string* text = out->text();
  text->append(
      "<html><head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=utf-8;\">\n"
      "</head>\n"
      "<body>\n");
  text->append("<center><h2> ")
      .append(strings.Text(title_key.c_str(), ""))
      .append(" </h2></center>\n");
  text->append("<table border=1 width=95%>\n");
  if (!records.empty()) AppendHtmlHeadingRow(strings, text);

  // The text around the cells is the same in every row: the row's opening
  // and the first cell's, then before each further cell the end of the one
  // before and its own opening, and last the end of the row.
  std::string between_cells[5];
  for (int column = 0; column < 4; ++column) {
    between_cells[column] = std::string(column == 0 ? "<tr>" : "</td>") +
                            "<td align=\"" + kColumnKeys[column] + "\" >";
  }
  between_cells[4] = "</td></tr>";
  // The level column holds one of the few level words; each is encoded once
  // for the document rather than once per row.
  std::string level_cells[kLevelWordCount];
  for (int word = 0; word < kLevelWordCount; ++word) {
    level_cells[word] =
        QUMO::WebUtils::EncodeHtml(std::string(kLevelWords[word]), false);
  }
  std::string cell;
  for (const LogRecordView& record : records) {
    const ExportRow row = RowOf(record);
    text->append(between_cells[0]);
    text->append(level_cells[row.level_word]);
    for (int column = 1; column < 4; ++column) {
      text->append(between_cells[column]);
      const std::string_view value = row.values[column];
      if (!NeedsHtmlEncoding(value)) {
        text->append(value);
        continue;
      }
      cell.assign(value);
      text->append(QUMO::WebUtils::EncodeHtml(cell, false));
    }
    text->append(between_cells[4]);
    out->FlushIfFull();
    if (out->failed()) return;
  }
  text->append("</table></body></html>");
}

}  // namespace dr
