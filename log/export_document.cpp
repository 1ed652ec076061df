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

// The record members shown in the four columns, in column order.
constexpr std::string_view kColumnMembers[] = {"level", "time", "user",
                                               "event"};

// The cell values of a record, column by column.
struct ExportRow {
  std::string_view values[4];
};

// Reads the four members in one walk over the record rather than looking
// each up by name: after the sort the records lie scattered in memory, and
// every lookup would walk the record's members again.
ExportRow RowOf(const Json::Value& record) {
  ExportRow row;
  const auto members_end = record.end();
  for (auto member = record.begin(); member != members_end; ++member) {
    const char* name_end = nullptr;
    const char* name = member.memberName(&name_end);
    const std::string_view key(name, static_cast<size_t>(name_end - name));
    for (int column = 0; column < 4; ++column) {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (key == kColumnMembers[column] && (*member).getString(&begin, &end)) {
        row.values[column] =
            std::string_view(begin, static_cast<size_t>(end - begin));
      }
    }
  }
  row.values[0] = LevelWord(row.values[0]);
  return row;
}

bool NeedsCsvQuotes(std::string_view field) {
  for (const char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// Quotes a field only when a reader would otherwise split or cut it, so an
// event with just a comma reads "a,b" as it always has; inner quotes double.
void AppendCsvField(std::string_view field, std::string* line) {
  if (!NeedsCsvQuotes(field)) {
    line->append(field);
    return;
  }
  line->push_back('"');
  for (size_t quote = field.find('"'); quote != std::string_view::npos;
       quote = field.find('"')) {
    line->append(field.substr(0, quote + 1));
    line->push_back('"');
    field.remove_prefix(quote + 1);
  }
  line->append(field);
  line->push_back('"');
}

// One data line, built whole in |line| (reused across records) and then
// written with one call.
void WriteCsvLine(std::FILE* out, const ExportRow& row, std::string* line) {
  line->assign(row.values[0]);
  line->push_back(',');
  line->append(row.values[1]);
  line->push_back(',');
  AppendCsvField(row.values[2], line);
  line->push_back(',');
  AppendCsvField(row.values[3], line);
  line->append("\r\n");
  Put(out, *line);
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
  std::string line;
  for (const Json::Value& record : records) {
    WriteCsvLine(out, RowOf(record), &line);
  }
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
  std::string row_text;
  for (const Json::Value& record : records) {
    const ExportRow row = RowOf(record);
    row_text.assign("<tr>");
    for (int column = 0; column < 4; ++column) {
      row_text.append(cell_openings[column]);
      cell.assign(row.values[column]);
      row_text.append(QUMO::WebUtils::EncodeHtml(cell, false));
      row_text.append("</td>");
    }
    row_text.append("</tr>");
    Put(out, row_text);
  }
  Put(out, "</table></body></html>");
}
