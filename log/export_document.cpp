#include "log/export_document.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "log/parallel_parts.h"

namespace dr {
namespace {

// The four columns, in order: localization keys of the headings and, in
// HTML, the align attribute of each data cell.
constexpr const char* kColumnKeys[] = {"logattr", "log_time", "log_account",
                                       "log_action"};

// The level words, by LogLevel.
constexpr std::string_view kLevelWords[] = {"Information", "Warning", "Error"};
constexpr int kLevelWordCount = 3;

// A part's buffer holds about this much of the document, so that all the
// parts' buffers together stay a few MiB however large the log.
constexpr size_t kPartBytes = size_t{512} << 10;
// About what a row adds to its record's texts.
constexpr size_t kCsvRowMarkup = 16;
constexpr size_t kHtmlRowMarkup = 112;

int LevelWordIndex(LogLevel level) { return static_cast<int>(level); }

// A field's text and whether it holds a special byte.
struct ScannedField {
  std::string_view text;
  bool special;
};

// The bytes a field's scan stops at: its terminator and |kSpecial|, which
// the document treats specially. Where the log's text has 16 bytes more
// they are looked at 16 at a time, the rest one at a time.
template <char... kSpecial>
class FieldStops {
 public:
  // One pass over a terminated field to its first stop byte, and on to its
  // end only when that was a special one. |text_end| ends the readable
  // bytes the field is in.
  static ScannedField Scan(const char* field, const char* text_end) {
    const char* stop = FirstStop(field, text_end);
    if (*stop == '\0') return {std::string_view(field, stop - field), false};
    return {std::string_view(field, stop - field + strlen(stop)), true};
  }

 private:
  static const char* FirstStop(const char* at, const char* text_end) {
#if defined(__SSE2__)
    while (text_end - at >= 16) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      __m128i stops = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
      ((stops = _mm_or_si128(stops,
                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kSpecial)))),
       ...);
      const int found = _mm_movemask_epi8(stops);
      if (found != 0) return at + __builtin_ctz(static_cast<unsigned>(found));
      at += 16;
    }
#endif
    while (!kStops[static_cast<unsigned char>(*at)]) ++at;
    return at;
  }

  static constexpr std::array<bool, 256> StopTable() {
    std::array<bool, 256> stops = {};
    stops[0] = true;
    for (const char byte : {kSpecial...}) {
      stops[static_cast<unsigned char>(byte)] = true;
    }
    return stops;
  }
  static constexpr std::array<bool, 256> kStops = StopTable();
};

// The bytes that EncodeHtml changes, and those that make a CSV field quoted.
using HtmlStops = FieldStops<'&', '<', '>', '"', '\'', '\n'>;
using CsvStops = FieldStops<',', '"', '\r', '\n'>;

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

// The rows of a stretch of the document, formatted into room made for them
// beforehand, so that a part's thread can fill it without allocating.
// Where the room may not grow, a row that might not fit is left undone.
class alignas(64) RowBuffer {
 public:
  // Room for |bytes| bytes and |cells| cells left to the caller.
  void MakeRoom(size_t bytes, size_t cells) {
    bytes_.reset(new char[bytes]);
    room_ = bytes;
    cells_.reserve(cells);
  }
  void Clear() {
    used_ = 0;
    cells_.clear();
  }
  void set_may_grow(bool may_grow) { may_grow_ = may_grow; }

  // Where to write a row of at most |bytes| bytes with at most |cells|
  // cells left to the caller; null when that might not fit.
  char* Room(size_t bytes, size_t cells) {
    const bool fits =
        used_ + bytes <= room_ && cells_.size() + cells <= cells_.capacity();
    if (!fits) {
      if (!may_grow_) return nullptr;
      if (used_ + bytes > room_) Grow(std::max(2 * room_, used_ + bytes));
    }
    return bytes_.get() + used_;
  }
  // The row written up to |end|.
  void Used(const char* end) {
    used_ = static_cast<size_t>(end - bytes_.get());
  }

  // A cell the caller encodes in its place, at |end| in the row written.
  void LeaveCell(const char* end, std::string_view text) {
    cells_.push_back({static_cast<size_t>(end - bytes_.get()), text});
  }

  // The formatted bytes, and the cells left, each with where it goes.
  struct LeftCell {
    size_t offset;
    std::string_view text;
  };
  std::string_view bytes() const {
    return std::string_view(bytes_.get(), used_);
  }
  const std::vector<LeftCell>& left_cells() const { return cells_; }

 private:
  void Grow(size_t room) {
    std::unique_ptr<char[]> grown(new char[room]);
    memcpy(grown.get(), bytes_.get(), used_);
    bytes_ = std::move(grown);
    room_ = room;
  }

  std::unique_ptr<char[]> bytes_;
  size_t room_ = 0;
  size_t used_ = 0;
  std::vector<LeftCell> cells_;
  bool may_grow_ = false;
};

char* Copy(std::string_view text, char* out) {
  memcpy(out, text.data(), text.size());
  return out + text.size();
}

// At most 2n + 3 bytes for a field of n: quotes, a single quote and every
// byte a doubled quote.
size_t MostCsvBytes(const ScannedField& field) {
  return field.special ? 2 * field.text.size() + 3 : field.text.size() + 1;
}

// Quotes a field only when a reader would otherwise split or cut it, so an
// event with just a comma reads "a,b" as it always has; inner quotes double.
// One that a spreadsheet would run begins with a single quote, inside the
// quotes.
char* CopyCsvField(const ScannedField& field, char* out) {
  const bool formula = ReadsAsFormula(field.text);
  if (!field.special) {
    if (formula) *out++ = '\'';
    return Copy(field.text, out);
  }
  *out++ = '"';
  if (formula) *out++ = '\'';
  std::string_view rest = field.text;
  for (size_t quote = rest.find('"'); quote != std::string_view::npos;
       quote = rest.find('"')) {
    out = Copy(rest.substr(0, quote + 1), out);
    *out++ = '"';
    rest.remove_prefix(quote + 1);
  }
  out = Copy(rest, out);
  *out++ = '"';
  return out;
}

bool AppendCsvRow(const char* text_end, const LogRecordView& record,
                  RowBuffer* rows) {
  const std::string_view level = kLevelWords[LevelWordIndex(record.level)];
  const ScannedField fields[3] = {CsvStops::Scan(record.time, text_end),
                                  CsvStops::Scan(record.user, text_end),
                                  CsvStops::Scan(record.event, text_end)};
  size_t most = level.size() + 5;
  for (const ScannedField& field : fields) most += MostCsvBytes(field);
  char* out = rows->Room(most, 0);
  if (out == nullptr) return false;
  out = Copy(level, out);
  for (const ScannedField& field : fields) {
    *out++ = ',';
    out = CopyCsvField(field, out);
  }
  *out++ = '\r';
  *out++ = '\n';
  rows->Used(out);
  return true;
}

// The texts of an HTML row but its cells: around the cells, the same in
// every row (the row's opening and the first cell's, then before each
// further cell the end of the one before and its own opening, and last the
// end of the row), and the level cells, each level word encoded once.
struct HtmlRowTexts {
  std::string between_cells[5];
  std::string level_cells[kLevelWordCount];
  size_t fixed_bytes = 0;  // the most a row takes besides its three texts
};

HtmlRowTexts MakeHtmlRowTexts() {
  HtmlRowTexts texts;
  for (int column = 0; column < 4; ++column) {
    texts.between_cells[column] = std::string(column == 0 ? "<tr>" : "</td>") +
                                  "<td align=\"" + kColumnKeys[column] + "\" >";
  }
  texts.between_cells[4] = "</td></tr>";
  for (const std::string& between : texts.between_cells) {
    texts.fixed_bytes += between.size();
  }
  size_t longest_level = 0;
  for (int word = 0; word < kLevelWordCount; ++word) {
    texts.level_cells[word] =
        QUMO::WebUtils::EncodeHtml(std::string(kLevelWords[word]), false);
    longest_level = std::max(longest_level, texts.level_cells[word].size());
  }
  texts.fixed_bytes += longest_level;
  return texts;
}

// A cell that needs encoding is left to the caller: the host's encoding
// makes a string, which a part's thread should not allocate.
bool AppendHtmlRow(const HtmlRowTexts& texts, const char* text_end,
                   const LogRecordView& record, RowBuffer* rows) {
  const ScannedField fields[3] = {HtmlStops::Scan(record.time, text_end),
                                  HtmlStops::Scan(record.user, text_end),
                                  HtmlStops::Scan(record.event, text_end)};
  size_t most = texts.fixed_bytes;
  size_t left = 0;
  for (const ScannedField& field : fields) {
    most += field.special ? 0 : field.text.size();
    left += field.special ? 1 : 0;
  }
  char* out = rows->Room(most, left);
  if (out == nullptr) return false;
  out = Copy(texts.between_cells[0], out);
  out = Copy(texts.level_cells[LevelWordIndex(record.level)], out);
  for (int column = 1; column < 4; ++column) {
    out = Copy(texts.between_cells[column], out);
    const ScannedField& field = fields[column - 1];
    if (field.special) {
      rows->LeaveCell(out, field.text);
    } else {
      out = Copy(field.text, out);
    }
  }
  out = Copy(texts.between_cells[4], out);
  rows->Used(out);
  return true;
}

void PutCsvRows(const RowBuffer& rows, DownloadWriter* out) {
  out->PutPiece(rows.bytes());
}

void PutHtmlRows(const RowBuffer& rows, DownloadWriter* out) {
  const std::string_view bytes = rows.bytes();
  size_t done = 0;
  std::string cell;
  for (const RowBuffer::LeftCell& left : rows.left_cells()) {
    out->PutPiece(bytes.substr(done, left.offset - done));
    cell.assign(left.text);
    out->PutPiece(QUMO::WebUtils::EncodeHtml(cell, false));
    done = left.offset;
  }
  out->PutPiece(bytes.substr(done));
}

// The end of the records' text and its terminator: the bytes their fields
// are in.
const char* TextEnd(const LogRecords& records) {
  const char* const text = records.text();
  return text == nullptr ? nullptr : text + records.text_length() + 1;
}

void AppendHtmlHeadingRow(const StringBundle& strings, std::string* text) {
  text->append("<tr>");
  for (const char* key : kColumnKeys) {
    text->append("<th>").append(strings.Text(key, "")).append("</th>");
  }
  text->append("</tr>\n");
}

// The rows of every record, in order, |parts.parts| stretches at a time:
// each part formats its stretch into a buffer of its own on a thread of
// its own, then the caller hands the buffers on in order. A stretch that
// outgrows its buffer is finished by the caller, whose buffer may grow.
// Stops once the writer has failed.
template <typename AppendRow, typename PutRows>
void WriteRows(DownloadWriter* out, const LogRecords& records,
               const DocumentParts& parts, size_t most_left_per_row,
               const AppendRow& append_row, const PutRows& put_rows) {
  const size_t count = records.size();
  const size_t part_count = std::max<size_t>(parts.parts, 1);
  const size_t stretch = std::max<size_t>(parts.rows, 1);
  std::vector<RowBuffer> buffers(part_count);
  for (RowBuffer& buffer : buffers) {
    buffer.MakeRoom(parts.bytes, most_left_per_row * stretch);
  }
  std::vector<size_t> stopped(part_count);
  PartThreads threads(part_count);
  const auto format = [&](size_t part, size_t round_first, bool may_grow) {
    const size_t first = std::min(count, round_first + part * stretch);
    const size_t last = std::min(count, first + stretch);
    RowBuffer& buffer = buffers[part];
    buffer.set_may_grow(may_grow);
    size_t place = may_grow ? stopped[part] : first;
    if (!may_grow) buffer.Clear();
    while (place < last && append_row(records.InOrder(place), &buffer)) {
      ++place;
    }
    stopped[part] = place;
    return last;
  };
  for (size_t round_first = 0; round_first < count;
       round_first += part_count * stretch) {
    threads.Run([&](size_t part) { format(part, round_first, false); });
    for (size_t part = 0; part < part_count; ++part) {
      format(part, round_first, true);
      put_rows(buffers[part], out);
      if (out->failed()) return;
    }
  }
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

DocumentParts DocumentPartsFor(const LogRecords& records, ExportType type) {
  const size_t count = records.size();
  DocumentParts parts;
  parts.parts = PartsFor(records.text_length());
  // About the bytes of a row: its record's line and the markup around it.
  const size_t row_bytes =
      (count > 0 ? records.text_length() / count : 0) +
      (type == ExportType::kCsv ? kCsvRowMarkup : kHtmlRowMarkup);
  const size_t per_part = (count + parts.parts - 1) / parts.parts;
  parts.rows = std::clamp<size_t>(kPartBytes * 2 / 3 / row_bytes, 1,
                                  std::max<size_t>(per_part, 1));
  // A row longer than the buffer is finished by the caller in a buffer
  // that grows for it.
  parts.bytes = std::min(parts.rows * row_bytes * 3 / 2, kPartBytes) + 4096;
  return parts;
}

void WriteCsvDocument(DownloadWriter* out, const StringBundle& strings,
                      const std::string& title_key, const LogRecords& records) {
  WriteCsvDocumentInParts(out, strings, title_key, records,
                          DocumentPartsFor(records, ExportType::kCsv));
}

void WriteCsvDocumentInParts(DownloadWriter* out, const StringBundle& strings,
                             const std::string& title_key,
                             const LogRecords& records,
                             const DocumentParts& parts) {
  std::string* text = out->text();
  text->append(strings.Text(title_key.c_str(), "")).append("\r\n");
  if (records.empty()) return;
  for (const char* key : kColumnKeys) {
    text->append(strings.Text(key, "")).push_back(',');
  }
  text->append("\r\n");
  const char* const text_end = TextEnd(records);
  WriteRows(
      out, records, parts, 0,
      [text_end](const LogRecordView& record, RowBuffer* rows) {
        return AppendCsvRow(text_end, record, rows);
      },
      PutCsvRows);
}

void WriteHtmlDocument(DownloadWriter* out, const StringBundle& strings,
                       const std::string& title_key,
                       const LogRecords& records) {
  WriteHtmlDocumentInParts(out, strings, title_key, records,
                           DocumentPartsFor(records, ExportType::kHtml));
}

void WriteHtmlDocumentInParts(DownloadWriter* out, const StringBundle& strings,
                              const std::string& title_key,
                              const LogRecords& records,
                              const DocumentParts& parts) {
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
  const HtmlRowTexts row_texts = MakeHtmlRowTexts();
  WriteRows(
      out, records, parts, 3,
      [&row_texts, text_end = TextEnd(records)](const LogRecordView& record,
                                                RowBuffer* rows) {
        return AppendHtmlRow(row_texts, text_end, record, rows);
      },
      PutHtmlRows);
  if (out->failed()) return;
  text->append("</table></body></html>");
}

}  // namespace dr
