// The log methods end to end through the host program while the log store
// or the base library fails: a failed read or clean is answered as an error
// with a line naming the failed call, a failed upper-casing only drops
// records, the log keeps its records and no temporary file stays.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "tests/faults/host_run.h"
#include "tests/support/appliance_records.h"
#include "tests/support/log_dump.h"
#include "tests/support/state_root.h"

namespace {

using qumo::test::ParseJson;
using qumo::test::ScopedFault;
using qumo::test::ScopedStateRoot;
using qumo_fault_test::AskHost;
using qumo_fault_test::ErrorStateAfter;
using qumo_fault_test::HostRun;

constexpr char kTitleOnlyCsv[] = "Disaster Recovery Log\r\n";
constexpr char kReadFailed[] = R"({"success":false,"error":{"code":1002}})";

// |line| with the maker and the random characters of a temporary file name
// after "qumolog" written as PID.START.XXXXXX.
std::string MaskTempName(const std::string& line) {
  static const std::regex name("qumolog\\.[0-9]+\\.[0-9]+\\.[A-Za-z0-9]{6}");
  return std::regex_replace(line, name, "qumolog.PID.START.XXXXXX");
}

std::vector<std::string> MaskTempNames(std::vector<std::string> lines) {
  for (std::string& line : lines) line = MaskTempName(line);
  return lines;
}

// The log as the log store dumps it, read in this process.
std::string DumpedLog(const ScopedStateRoot& root) {
  const qumo::test::LogDump dump = qumo::test::DumpDrLog(root.Path("dump.txt"));
  EXPECT_GE(dump.result, 0);
  return dump.text;
}

// Three records; the temporary directory exists, as the platform makes it.
class LogFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 1704067200, "alice",
                            "Backup started"),
              0);
    ASSERT_EQ(
        QUMOLogAppend(QUMO_LOG_KIND_DR, 3, 1704070800, "bob", "Copy failed"),
        0);
    ASSERT_EQ(
        QUMOLogAppend(QUMO_LOG_KIND_DR, 2, 1704074400, "carol", "Slow link"),
        0);
    ASSERT_EQ(mkdir(root_.Path("tmp").c_str(), 0700), 0);
    log_before_ = DumpedLog(root_);
  }

  // Nothing of the log lost, no temporary file left.
  void ExpectNothingLostOrLeft(const std::string& label) {
    EXPECT_EQ(root_.FilesWithPrefix("tmp", "qumolog"),
              std::vector<std::string>())
        << label;
    EXPECT_EQ(DumpedLog(root_), log_before_) << label;
  }

  ScopedStateRoot root_;
  std::string log_before_;
};

// Where the stand-in reports the fault the switch injects into |function|.
std::string InjectedInto(const char* function) {
  return ErrorStateAfter([function] {
    const ScopedFault fault(function);
    const std::string name = function;
    char text[4096] = {};
    if (name == "QUMOLogFilePathGet") {
      QUMOLogFilePathGet(QUMO_LOG_KIND_DR, text, sizeof(text));
    } else if (name == "NUBCFileITmpName") {
      NUBCFileITmpName("/tmp/qumolog", text, sizeof(text));
    } else if (name == "QUMOLogGet1") {
      QUMOLogGet1(QUMO_LOG_KIND_DR, "/tmp/qumolog-none", "enu");
    } else if (name == "QUMOLogClean") {
      QUMOLogClean(QUMO_LOG_KIND_DR);
    } else {
      ADD_FAILURE() << "no call for " << name;
    }
  });
}

// The line of a failed call, as the module writes it.
std::string FailedCall(const char* function) {
  return std::string("dr_log.cpp Failed to ") + function + "." +
         InjectedInto(function);
}

struct ReadCase {
  const char* label;
  const char* fault;  // QUMO_FAIL
  std::vector<std::string> params;
  bool fails;   // answered 1002
  int records;  // what list and export still find
  std::vector<std::string> lines;
};

std::vector<ReadCase> ReadCases(const ScopedStateRoot& root) {
  const std::string removal = "dr_log.cpp Failed to remove tmp file [";
  return {
      {"no fault, keyword", "", {"keyword=ALICE"}, false, 1, {}},
      {"no fault, level", "", {"loglevel=1,3"}, false, 2, {}},
      {"log file path unknown",
       "QUMOLogFilePathGet",
       {},
       true,
       0,
       {FailedCall("QUMOLogFilePathGet")}},
      // The failing dump removes its file itself, so removing it fails.
      {"log store cannot dump",
       "QUMOLogGet1",
       {},
       true,
       0,
       {FailedCall("QUMOLogGet1"),
        removal + root.Path("tmp/qumolog.PID.START.XXXXXX") + "]"}},
      {"no temporary file name",
       "NUBCFileITmpName",
       {},
       true,
       0,
       {FailedCall("NUBCFileITmpName")}},
      {"upper-casing fails, keyword",
       "NUBCUnicodeUTF8StrUpper",
       {"keyword=ALICE"},
       false,
       0,
       {}},
      {"upper-casing fails, level",
       "NUBCUnicodeUTF8StrUpper",
       {"loglevel=1,3"},
       false,
       0,
       {}},
  };
}

TEST_F(LogFaultTest, ListAnswersWhatCouldBeRead) {
  for (const ReadCase& c : ReadCases(root_)) {
    const HostRun run =
        AskHost("Log", "list", c.params, {{"QUMO_FAIL", c.fault}});
    EXPECT_EQ(run.exit_status, 0) << c.label << ": " << run.err;
    const Json::Value answer = ParseJson(run.out);
    EXPECT_EQ(MaskTempNames(run.lines), c.lines) << c.label;
    ExpectNothingLostOrLeft(c.label);
    if (c.fails) {
      EXPECT_EQ(answer, ParseJson(kReadFailed)) << c.label;
      continue;
    }
    EXPECT_EQ(answer["success"], true) << c.label;
    const Json::Value& data = answer["data"];
    EXPECT_EQ(data["total"], c.records) << c.label;
    EXPECT_EQ(data["log_list"].size(), static_cast<unsigned>(c.records))
        << c.label;
    EXPECT_EQ(data["offset"], c.records) << c.label;
    EXPECT_EQ(data["info_count"].asInt() + data["warn_count"].asInt() +
                  data["error_count"].asInt(),
              c.records)
        << c.label;
  }
}

// A failed read starts no download: the host answers the error.
TEST_F(LogFaultTest, ExportWritesTheRecordsThatCouldBeRead) {
  for (const ReadCase& c : ReadCases(root_)) {
    std::vector<std::string> params = c.params;
    params.insert(params.end(),
                  {"exporttype=csv", "filename=drlog", "title=drlog_title"});
    const HostRun run =
        AskHost("Log", "export", params, {{"QUMO_FAIL", c.fault}});
    EXPECT_EQ(run.exit_status, 0) << c.label << ": " << run.err;
    EXPECT_EQ(MaskTempNames(run.lines), c.lines) << c.label;
    ExpectNothingLostOrLeft(c.label);
    if (c.fails) {
      EXPECT_EQ(ParseJson(run.out), ParseJson(kReadFailed)) << c.label;
      continue;
    }
    const size_t body = run.out.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.label << ": " << run.out;
    EXPECT_EQ(run.out.rfind("Content-Type: text/csv\r\n", 0), 0u) << c.label;
    const std::string document = run.out.substr(body + 4);
    if (c.records == 0) {
      EXPECT_EQ(document, kTitleOnlyCsv) << c.label;
    } else {
      // The title, the column names, then one row per record.
      size_t rows = 0;
      for (size_t at = 0; (at = document.find("\r\n", at)) != std::string::npos;
           at += 2) {
        ++rows;
      }
      EXPECT_EQ(rows, c.records + 2u) << c.label << ": " << document;
    }
  }
}

TEST_F(LogFaultTest, ClearThatFailsAnswersTheFailedStore) {
  const HostRun run =
      AskHost("Log", "clear", {}, {{"QUMO_FAIL", "QUMOLogClean"}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(ParseJson(run.out),
            ParseJson(R"({"success":false,"error":{"code":1003}})"));
  EXPECT_EQ(run.lines, std::vector<std::string>({FailedCall("QUMOLogClean")}));
  ExpectNothingLostOrLeft("clear");
}

// Started without any root id the section cannot raise: it logs the failed
// group step and skips the user step, the body runs with the host's own ids
// and fails by itself: the dump and the clean need root (the temporary
// directory is root's alone), and their failures are answered as such.
TEST_F(LogFaultTest, WithoutRootIdsEveryMethodStillAnswers) {
  if (!qumo_fault_test::CanStartUnprivileged()) {
    GTEST_SKIP() << "starting the host without root ids needs root";
  }
  const std::vector<std::string> cannot_read = {
      "dr_log.cpp Failed to NUBCFileITmpName.[ERROR STATE]"};
  const struct {
    const char* method;
    std::vector<std::string> params;
    const char* answer;
    std::vector<std::string> lines;
  } cases[] = {
      {"list", {}, kReadFailed, cannot_read},
      {"export",
       {"exporttype=csv", "title=drlog_title"},
       kReadFailed,
       cannot_read},
      {"clear",
       {},
       R"({"success":false,"error":{"code":1003}})",
       {"dr_log.cpp Failed to QUMOLogClean.[ERROR STATE]"}},
  };
  // The store's own failure, whatever its code and place.
  const std::regex error_state("\\[0x[0-9A-F]{4} [^ \\]]+:[0-9]+\\]$");
  for (const auto& c : cases) {
    const HostRun run =
        qumo_fault_test::AskUnprivilegedHost("Log", c.method, c.params);
    EXPECT_EQ(run.exit_status, 0) << c.method << ": " << run.err;
    EXPECT_EQ(ParseJson(run.out), ParseJson(c.answer)) << c.method;
    std::vector<std::string> lines;
    for (const std::string& line : MaskTempNames(run.lines)) {
      lines.push_back(std::regex_replace(line, error_state, "[ERROR STATE]"));
    }
    // Nor can such a host make its own turn files for list and export, nor
    // the file its worker writes the answer to.
    const auto turn_line = [](const std::string& line) {
      return line.find("served without a turn: cannot make") !=
             std::string::npos;
    };
    const auto spool_line = [](const std::string& line) {
      return line.find("its answer is written straight to standard output") !=
             std::string::npos;
    };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), spool_line),
              c.method == std::string("clear") ? 0 : 1)
        << c.method;
    lines.erase(std::remove_if(lines.begin(), lines.end(), spool_line),
                lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), turn_line),
              c.method == std::string("clear") ? 0 : 1)
        << c.method;
    lines.erase(std::remove_if(lines.begin(), lines.end(), turn_line),
                lines.end());
    EXPECT_EQ(lines, c.lines) << c.method;
    EXPECT_EQ(
        run.section_lines,
        std::vector<std::string>({"dr_log.cpp ERROR: setresgid(-1, 0, -1) "
                                  "[Operation not permitted]",
                                  "dr_log.cpp ERROR: ENTERCriticalSection"}))
        << c.method;
    ExpectNothingLostOrLeft(c.method);
  }
}

}  // namespace
