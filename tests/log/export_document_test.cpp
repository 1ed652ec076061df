// The export documents as written from log records: CSV fields, HTML
// cells, level words and titles, and the CSV as a standard reader reads it.
#include "log/export_document.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "log/log_order.h"
#include "log/log_query.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/log/test_records.h"
#include "tests/support/run_program.h"

namespace dr {
namespace {

// Holds no comma, double quote or leading formula character, so it appears in expected rows
// exactly as written here.
const char kTime[] = "2024/01/01 10:00:00";
// The title line comes first, then the column names. The comma after "Event" makes a CSV reader
// see a fifth, empty field in this row, while the record rows have four.
const char kCsvHead[] =
    "Disaster Recovery Log\r\n"
    "Level,Time,User,Event,\r\n";

// The host's texts of the log document's sections.
qumo::test::FakePlatform* WithLogTexts(qumo::test::FakePlatform* fake) {
  // The first four texts become the column names of both documents. The expected strings below
  // spell them out, so changing one here breaks those comparisons.
  fake->SetText("log", "logattr", "Level");
  fake->SetText("log", "log_time", "Time");
  fake->SetText("log", "log_account", "User");
  fake->SetText("log", "log_action", "Event");
  fake->SetText("log", "drlog_title", "Disaster Recovery Log");
  fake->SetText("tree", "drlog", "Disaster Recovery Log");
  // Handing the pointer back lets the fixture call this function from a member initializer.
  return fake;
}

// Runs a document writer against a memory stream and returns the exact bytes, so tests compare
// whole documents or search them for a cell. The texts come from the fake host, which each test
// gets fresh with its fixture.
class ExportDocumentTest : public ::testing::Test {
 protected:
  // Works with any callable that takes the download, the strings, the title key and the records in
  // that order. Csv() and Html() differ only in the function they pass.
  template <typename Writer>
  std::string Write(Writer writer, const std::vector<Json::Value>& records,
                    const std::string& title_key = "drlog_title") const {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    {
      // The writer lives in its own block so that it is finished and destroyed while the stream is
      // still open; the fclose() below then has nothing left using the stream.
      DownloadWriter download(out);
      writer(&download, strings_, title_key, RecordsOf(records));
      EXPECT_TRUE(download.Finish());
    }
    // open_memstream() sets data and size reliably only after a flush or close, so the stream must
    // be closed before they are read. The buffer then belongs to the caller, hence the free().
    std::fclose(out);
    const std::string written(data, size);
    free(data);
    return written;
  }
  std::string Csv(const std::vector<Json::Value>& records,
                  const std::string& title_key = "drlog_title") const {
    return Write(WriteCsvDocument, records, title_key);
  }
  std::string Html(const std::vector<Json::Value>& records,
                   const std::string& title_key = "drlog_title") const {
    return Write(WriteHtmlDocument, records, title_key);
  }

  // Declaration order matters for these three members: the fake is built first, the initializer of
  // texts_ then fills in its texts, and strings_ comes last, once the texts are in place.
  qumo::test::FakePlatform fake_;
  qumo::test::FakePlatform* const texts_ = WithLogTexts(&fake_);
  const StringBundle strings_{"common", "log",   "tree",
                              nullptr,  nullptr, nullptr};
};

TEST_F(ExportDocumentTest, CsvQuotesUserAndEventOnlyWhenTheyNeedIt) {
  struct FieldCase {
    const char* name;
    std::string user;
    std::string event;
    std::string line;
  };
  const std::string start = std::string("Information,") + kTime + ",";
  // A field is wrapped in double quotes when it holds a comma, a double quote or a line break, and
  // each inner quote is doubled. So a, "b" first becomes a, ""b"" and then gains the outer pair,
  // ending in three quotes. Semicolons, tabs, markup and a byte that is not valid UTF-8 pass
  // through unchanged.
  const std::vector<FieldCase> cases = {
      {"plain", "alice", "disk full", start + "alice,disk full\r\n"},
      {"semicolon without comma", "alice", "a; b", start + "alice,a; b\r\n"},
      {"comma in the event", "alice", "a, b", start + "alice,\"a, b\"\r\n"},
      {"comma and double quote", "alice", "a, \"b\"",
       start + "alice,\"a, \"\"b\"\"\"\r\n"},
      {"double quote only", "alice", "say \"hi\"",
       start + "alice,\"say \"\"hi\"\"\"\r\n"},
      {"line breaks", "alice", "one\r\ntwo",
       start + "alice,\"one\r\ntwo\"\r\n"},
      {"comma in the user", "Doe, John", "x", start + "\"Doe, John\",x\r\n"},
      {"double quote in the user", "a\"b", "x", start + "\"a\"\"b\",x\r\n"},
      {"empty event", "alice", "", start + "alice,\r\n"},
      {"comma in invalid UTF-8", "alice", "\xff,x",
       start + "alice,\"\xff,x\"\r\n"},
      {"markup and tab unchanged", "alice", "<b> & \tc",
       start + "alice,<b> & \tc\r\n"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Csv({Record("info", kTime, c.user, c.event)}), kCsvHead + c.line);
  }
}

// A cell a spreadsheet would run as a formula begins with a single quote in
// the CSV, in every column that records fill; the HTML is unchanged.
TEST_F(ExportDocumentTest, CsvCellsThatWouldRunBeginWithAQuote) {
  struct FormulaCase {
    const char* name;
    std::string text;
    std::string field;  // as the CSV writes it
  };
  // The single quote goes in before the CSV quoting is applied: -1,2 becomes '-1,2 and then,
  // because of its comma, "'-1,2". Only the first byte decides, so a=1 and a blank followed by =1
  // stay as they are. A leading tab gets the single quote alone, while a carriage return also
  // needs the double quotes.
  const std::vector<FormulaCase> cases = {
      {"equals sign", "=HYPERLINK(\"http://x\")",
       "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"plus sign", "+1+2", "'+1+2"},
      {"minus sign", "-2+3", "'-2+3"},
      {"at sign", "@SUM(A1)", "'@SUM(A1)"},
      {"tab", "\t=1", "'\t=1"},
      {"carriage return", "\r=1", "\"'\r=1\""},
      {"minus sign with a comma", "-1,2", "\"'-1,2\""},
      {"one of them later", "a=1", "a=1"},
      {"a blank first", " =1", " =1"},
      {"a quote first", "'=1", "'=1"},
      {"empty", "", ""},
  };
  for (const FormulaCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Csv({Record("info", kTime, c.text, c.text)}),
              std::string(kCsvHead) + "Information," + kTime + "," + c.field +
                  "," + c.field + "\r\n");
    // The time column gets the same treatment, though a time would normally begin with a digit.
    EXPECT_EQ(Csv({Record("info", c.text, "u", "e")}),
              std::string(kCsvHead) + "Information," + c.field + ",u,e\r\n");
    const std::string html = Html({Record("info", kTime, c.text, "e")});
    // The search text includes the end of the opening tag and the closing tag, so a single quote
    // added in front of the value would make the search fail.
    EXPECT_NE(html.find("<td align=\"log_account\" >" +
                        QUMO::WebUtils::EncodeHtml(c.text, false) + "</td>"),
              std::string::npos);
  }
}

// Each byte that the host escapes has a row of its own, so that a cell
// holding only that byte must be handed to the host too.
TEST_F(ExportDocumentTest, HtmlCellsAreEscapedByTheHost) {
  struct CellCase {
    const char* name;
    std::string text;
    std::string cell;
  };
  // A line feed becomes a <br> tag, but a carriage return stays as it is, so the two are handled
  // separately. The plain and comma rows show that text without special bytes, or with one that
  // matters only to CSV, is left alone.
  const std::vector<CellCase> cases = {
      {"ampersand", "a & b", "a &amp; b"},
      {"less-than sign", "a < b", "a &lt; b"},
      {"greater-than sign", "a > b", "a &gt; b"},
      {"double quote", "say \"hi\"", "say &quot;hi&quot;"},
      {"single quote", "it's", "it&#39;s"},
      {"line feed", "one\ntwo", "one<br>two"},
      {"every one together", "<b> & 'c' \"d\"\n",
       "&lt;b&gt; &amp; &#39;c&#39; &quot;d&quot;<br>"},
      {"plain", "disk full", "disk full"},
      {"comma", "a, b", "a, b"},
      {"carriage return and tab unchanged", "a\r\tb", "a\r\tb"},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = Html({Record("warn", kTime, c.text, c.text)});
    // Includes the tags that close the document, so comparing it with the end of the output also
    // proves that nothing follows the last row.
    const std::string row =
        "<tr><td align=\"logattr\" >Warning</td>"
        "<td align=\"log_time\" >" +
        std::string(kTime) +
        "</td>"
        "<td align=\"log_account\" >" +
        c.cell +
        "</td>"
        "<td align=\"log_action\" >" +
        c.cell +
        "</td></tr>"
        "</table></body></html>";
    // Must stop the test here: with a shorter document the unsigned subtraction below would wrap
    // to a huge offset and substr() would throw.
    ASSERT_GE(html.size(), row.size());
    EXPECT_EQ(html.substr(html.size() - row.size()), row);
  }
}

TEST_F(ExportDocumentTest, LevelsAreWrittenAsWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"err", "Error"}, {"warn", "Warning"}, {"info", "Information"}};
  for (const auto& [level, word] : cases) {
    SCOPED_TRACE(level);
    const std::vector<Json::Value> records = {Record(level, kTime, "u", "e")};
    EXPECT_EQ(Csv(records), kCsvHead + word + "," + kTime + ",u,e\r\n");
    EXPECT_NE(Html(records).find("<td align=\"logattr\" >" + word + "</td>"),
              std::string::npos);
  }
}

TEST_F(ExportDocumentTest, TitleIsTheTextOfTheTitleKey) {
  struct TitleCase {
    const char* key;
    std::string text;
  };
  // An empty key and a key without a text both give an empty title, not an error or the key
  // itself.
  const std::vector<TitleCase> cases = {
      {"drlog_title", "Disaster Recovery Log"}, {"", ""}, {"no_such_key", ""}};
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.key);
    // Without records the CSV is the title line alone: the line of column names is left out too.
    // The HTML still opens its table.
    EXPECT_EQ(Csv({}, c.key), c.text + "\r\n");
    EXPECT_NE(Html({}, c.key).find("<center><h2> " + c.text +
                                   " </h2></center>\n<table"),
              std::string::npos);
  }
}

TEST_F(ExportDocumentTest, HeaderNamesTheDownloadByType) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    DownloadWriter download(out);
    // Both headers go through one writer, and each ends with its own blank line. The blank in the
    // name is written as %20, the hyphens stay, and the type adds the extension.
    WriteExportHeader(&download, ExportType::kCsv, "a b-2024-06-15-12-30-45");
    WriteExportHeader(&download, ExportType::kHtml, "-2024-06-15-12-30-45");
    EXPECT_TRUE(download.Finish());
  }
  std::fclose(out);
  const std::string written(data, size);
  free(data);
  EXPECT_EQ(written,
            "Content-Type: text/csv\r\n"
            "Content-Disposition:attachment; "
            "filename=\"a%20b-2024-06-15-12-30-45.csv\"\r\n\r\n"
            "Content-Type: application/xxx\r\n"
            "Content-Disposition:attachment; "
            "filename=\"-2024-06-15-12-30-45.html\"\r\n\r\n");
  EXPECT_EQ(ExportTypeNamed("csv"), ExportType::kCsv);
  // The name is matched with regard to case: "CSV" is not "csv" and gives the HTML type.
  EXPECT_EQ(ExportTypeNamed("CSV"), ExportType::kHtml);
}

TEST_F(ExportDocumentTest, CsvReadsBackWithAStandardCsvReader) {
  // None of these texts begins with a formula character. One that did would read back with the
  // added single quote and fail the comparison with its record.
  const std::vector<Json::Value> records = {
      Record("err", "2024/01/01 02:00:00", "Doe, John",
             "Copy failed, retrying"),
      Record("warn", "2024/01/01 01:00:00", "bob",
             "He said \"stop\", then left"),
      Record("info", "2024/01/01 00:30:00", "carol",
             "tab\there\tand \"there\""),
      Record("info", "2024/01/01 00:20:00", "dave", "two\r\nlines, quoted"),
      Record("err", "2024/01/01 00:10:00", "Ünal, \"U\"", "Größe, \"ɐ\""),
      Record("info", "2024/01/01 00:00:00", "erin", ""),
  };
  const std::string file = fake_.ScratchDirectory() + "/drlog.csv";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const std::string csv = Csv(records);
    ASSERT_EQ(std::fwrite(csv.data(), 1, csv.size(), out), csv.size());
    ASSERT_EQ(std::fclose(out), 0);
  }
  qumo::test::ProgramRun run;
  // Opening with newline='' hands the line ends to the csv module untouched, so the \r\n inside
  // dave's quoted event comes back as \r\n. The rows return as one JSON array, which keeps their
  // fields apart without a second CSV parser.
  run.args = {"/usr/bin/python3", "-c",
              "import csv, json, sys\n"
              "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
              "    print(json.dumps(list(csv.reader(f))))\n",
              file};
  const qumo::test::ProgramResult result = qumo::test::RunProgram(run);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  Json::Value rows;
  ASSERT_TRUE(Json::Reader().parse(result.out, rows)) << result.out;
  // The two extra rows are the title and the column names, which is why the loop below compares
  // record i with row i + 2.
  ASSERT_EQ(rows.size(), records.size() + 2);
  EXPECT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0][0], "Disaster Recovery Log");
  // Four names and the empty field after the trailing comma.
  EXPECT_EQ(rows[1].size(), 5u);
  for (Json::ArrayIndex i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i]["user"].asString());
    const Json::Value& row = rows[i + 2];
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[1], records[i]["time"]);
    EXPECT_EQ(row[2], records[i]["user"]);
    EXPECT_EQ(row[3], records[i]["event"]);
  }
}

// Fields are scanned many bytes at a time: a special byte at any place of a
// long field, or its end at any place, is found all the same, in a record
// with more text after it as in the last one.
TEST_F(ExportDocumentTest, ASpecialByteAnywhereInALongFieldIsFound) {
  // Moves the special byte through offsets 0 to 39. At 16, for instance, it follows sixteen a's
  // and precedes twenty b's, giving a field of 37 bytes. At 0 the plain field is empty and the
  // special byte comes first.
  for (size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    const std::string plain(at, 'a');
    const std::string comma = plain + "," + std::string(20, 'b');
    const std::string amp = plain + "&" + std::string(20, 'b');
    // The plain field ends at the offset under test, once as a user and once as an event. The last
    // record repeats the comma case with no record after it.
    const std::vector<Json::Value> records = {
        Record("info", kTime, plain, comma), Record("info", kTime, amp, plain),
        Record("info", kTime, "u", comma)};
    const std::string start = std::string("Information,") + kTime + ",";
    EXPECT_EQ(Csv(records), kCsvHead + start + plain + ",\"" + comma +
                                "\"\r\n" + start + amp + "," + plain + "\r\n" +
                                start + "u,\"" + comma + "\"\r\n");
    const std::string html = Html(records);
    const std::string encoded = plain + "&amp;" + std::string(20, 'b');
    EXPECT_NE(html.find("<td align=\"log_account\" >" + encoded +
                        "</td><td align=\"log_action\" >" + plain + "</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<td align=\"log_account\" >" + plain +
                        "</td><td align=\"log_action\" >" + comma + "</td>"),
              std::string::npos);
  }
}

// Records whose texts need quoting, escaping and a leading quote, as short
// as nothing and as long as several small buffers.
std::vector<Json::Value> MixedRecords(int count = 300) {
  static const char* const kUsers[] = {"alice", "Doe, John", "=cmd", "a\"b",
                                       "",      "<b>",       "it's", "Ünal"};
  std::vector<Json::Value> records;
  // The steps apply in order, so 21 gives "-event 21, with a comma", with the minus sign in front
  // of the finished text. Clearing comes last and wins: record 0 meets every condition and ends up
  // with an empty event. The differing periods mix the cases across records, and the same count
  // gives the same records on each call.
  for (int i = 0; i < count; ++i) {
    std::string event = "event " + std::to_string(i);
    if (i % 3 == 0) event += ", with a comma";
    if (i % 5 == 0) event += " & <markup> \"quoted\"\nnext line";
    if (i % 7 == 0) event = "-" + event;
    if (i % 50 == 0) event += std::string(5000, 'x');
    if (i % 11 == 0) event.clear();
    static const char* const kLevels[] = {"info", "warn", "err"};
    records.push_back(Record(kLevels[i % 3],
                             i % 13 == 0 ? "@2024/01/01" : kTime, kUsers[i % 8],
                             event));
  }
  return records;
}

std::string WriteInParts(const StringBundle& strings, ExportType type,
                         const LogRecords& records,
                         const DocumentParts& parts) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    DownloadWriter download(out);
    // The title key is fixed to the default of Csv() and Html(), so the results can be compared
    // with theirs.
    if (type == ExportType::kCsv) {
      WriteCsvDocumentInParts(&download, strings, "drlog_title", records,
                              parts);
    } else {
      WriteHtmlDocumentInParts(&download, strings, "drlog_title", records,
                               parts);
    }
    EXPECT_TRUE(download.Finish());
  }
  std::fclose(out);
  const std::string written(data, size);
  free(data);
  return written;
}

// Parts of one row each, rows that cross a buffer of 16 or 64 bytes, a
// stretch longer than the records and the default.
const DocumentParts kPartsCases[] = {
    {2, 1, 16}, {3, 7, 64}, {8, 5, 300}, {5, 40, 4096}, {8, 1000, 1 << 16},
};

TEST_F(ExportDocumentTest, InPartsTheDocumentIsTheOnePartDocument) {
  const LogRecords records = RecordsOf(MixedRecords());
  for (const ExportType type : {ExportType::kCsv, ExportType::kHtml}) {
    SCOPED_TRACE(type == ExportType::kCsv ? "csv" : "html");
    // The reference is one part that takes all rows at once, with a buffer of 1 MiB.
    const std::string whole =
        WriteInParts(strings_, type, records, {1, records.size(), 1 << 20});
    // Ties the reference to the plain writers, so that the comparisons below cannot all agree on a
    // wrong document.
    EXPECT_EQ(whole, type == ExportType::kCsv ? Csv(MixedRecords())
                                              : Html(MixedRecords()));
    for (const DocumentParts& parts : kPartsCases) {
      SCOPED_TRACE(std::to_string(parts.parts) + " parts of " +
                   std::to_string(parts.rows) + " rows in " +
                   std::to_string(parts.bytes) + " bytes");
      EXPECT_EQ(WriteInParts(strings_, type, records, parts), whole);
    }
    // Also tries the split that the code itself picks for these records and this type.
    EXPECT_EQ(
        WriteInParts(strings_, type, records, DocumentPartsFor(records, type)),
        whole);
  }
}

// A log sorted in parts, its document written in parts: the bytes of one
// sort and one part.
TEST_F(ExportDocumentTest, ASortInPartsWritesTheOnePartDocument) {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    text += std::to_string(i % 4) + "\tf2\t2024/01/0" +
            std::to_string(1 + i % 3) + " 10:00:00\tf4\tuser" +
            std::to_string(i % 6) + "\tevent, \"" + std::to_string(i % 9) +
            "\" <&>\n";
  }
  LogFilter filter;
  filter.sort_by = "user";
  filter.sort_dir = "ASC";
  const LogCompare compare(filter.sort_by, filter.sort_dir);
  // Reads the text afresh on each call because the sort works in place; both results therefore
  // start from the same order of records and differ only in the number of parts.
  const auto sorted = [&](size_t parts) {
    LogLevelCounts counts;
    LogRecords records;
    ReadLogLines(TextOf(text), 0, filter, DateBoundsOf(filter), &counts,
                 &records);
    SortLogRecords(&records, compare, parts);
    return records;
  };
  const LogRecords whole = sorted(1);
  const LogRecords in_parts = sorted(6);
  for (const ExportType type : {ExportType::kCsv, ExportType::kHtml}) {
    SCOPED_TRACE(type == ExportType::kCsv ? "csv" : "html");
    // The document in parts comes from the sort in parts, so a difference in either step shows up
    // here. Records with the same user must also come out in the same order from both sorts, or
    // rows that differ would change places.
    EXPECT_EQ(WriteInParts(strings_, type, in_parts, {4, 9, 128}),
              WriteInParts(strings_, type, whole, {1, whole.size(), 1 << 20}));
  }
}

// A stream that takes |room| bytes and then, like a full disk, fails every
// write with ENOSPC, keeping what it took.
struct FillingStream {
  size_t room;
  std::string taken;
  bool full = false;
};

ssize_t WriteInto(void* cookie, const char* bytes, size_t size) {
  FillingStream* stream = static_cast<FillingStream*>(cookie);
  // A block that does not fit is refused whole, so taken never grows past room. Once full is set,
  // a later block is refused even if it would fit; otherwise taken could have a gap and no longer
  // be the start of the document.
  if (stream->full || stream->taken.size() + size > stream->room) {
    stream->full = true;
    errno = ENOSPC;
    // A write function of fopencookie() reports an error by returning 0, not a negative number.
    return 0;
  }
  stream->taken.append(bytes, size);
  return static_cast<ssize_t>(size);
}

// A write that fails part way through the rows fails the download as one
// written in a single part does: the first failed write is the writer's
// failure, and what the stream took is the start of the document.
TEST_F(ExportDocumentTest, AWriteThatFailsInPartsFailsTheDownload) {
  // Many times what the writer gathers before a write.
  const LogRecords records = RecordsOf(MixedRecords(3000));
  for (const ExportType type : {ExportType::kCsv, ExportType::kHtml}) {
    const std::string whole =
        WriteInParts(strings_, type, records, {1, records.size(), 1 << 20});
    // The single part and the four parts must pass the same checks, which is what makes their
    // failures alike.
    for (const DocumentParts& parts :
         {DocumentParts{1, records.size(), 1 << 20},
          DocumentParts{4, 3, 256}}) {
      SCOPED_TRACE(std::string(type == ExportType::kCsv ? "csv" : "html") +
                   " in " + std::to_string(parts.parts) + " parts");
      // Room for half of the document lets the first writes succeed and puts the failure among the
      // rows.
      FillingStream stream{whole.size() / 2, {}, false};
      cookie_io_functions_t functions = {nullptr, WriteInto, nullptr, nullptr};
      std::FILE* out = fopencookie(&stream, "w", functions);
      ASSERT_NE(out, nullptr);
      // Without stdio buffering each fwrite() reaches WriteInto() at once, so the error appears in
      // that call and not later in a flush or in fclose().
      setvbuf(out, nullptr, _IONBF, 0);
      {
        DownloadWriter download(out);
        if (type == ExportType::kCsv) {
          WriteCsvDocumentInParts(&download, strings_, "drlog_title", records,
                                  parts);
        } else {
          WriteHtmlDocumentInParts(&download, strings_, "drlog_title", records,
                                   parts);
        }
        // The failure is already known before Finish(), which must then report it too. The call
        // name and errno value are those of the refused write.
        EXPECT_TRUE(download.failed());
        EXPECT_FALSE(download.Finish());
        EXPECT_GT(stream.taken.size(), 0u);
        EXPECT_STREQ(download.failed_call(), "fwrite");
        EXPECT_EQ(download.error(), ENOSPC);
      }
      std::fclose(out);
      EXPECT_LT(stream.taken.size(), whole.size());
      // Blocks must reach the stream in document order, even when several parts produce them: a
      // block written out of turn would break this comparison.
      EXPECT_EQ(whole.substr(0, stream.taken.size()), stream.taken);
    }
  }
}

}  // namespace
}  // namespace dr
