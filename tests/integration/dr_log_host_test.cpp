// The disaster-recovery log's methods through the host program, with the
// built module on the stand-in's log store: what a client of the host gets
// for list, export and clear, the host typing the parameters and writing
// the download.
#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "qumo_appliance.h"
#include "qumo_log.h"
#include "standin/common/memory_checker.h"
#include "tests/log/log_test_cases.h"
#include "tests/log/test_records.h"
#include "tests/support/module_lines.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/state_root.h"

namespace dr {
namespace {

using qumo::test::ScopedStateRoot;
using qumo::test::ScopedTimeZone;

std::string TimeText(time_t when) { return QUMOLogConvertTime1(when); }

// The log store of a state root of its own for every test.
class DrLogTest : public ::testing::Test {
 protected:
  static void Append(int level, time_t when, const std::string& user,
                     const std::string& event) {
    ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, level, when, user.c_str(),
                            event.c_str()),
              0);
  }

  ScopedStateRoot root_;
};

// 25 records an hour apart: level codes 1, 2, 3 in turn (9 info, 8 warn,
// 8 error), record i by "userNN".
class ListMethodTest : public DrLogTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 25; ++i) {
      Append(i % 3 + 1, Hour(i), UserName(i), "event " + std::to_string(i));
    }
  }

  static Json::Value ExpectedRecord(int i) {
    static const char* const kLevels[] = {"info", "warn", "err"};
    return Record(kLevels[i % 3], TimeText(Hour(i)), UserName(i),
                  "event " + std::to_string(i));
  }
};

// The export fixture of kCsvDocument, the time zone fixed so that the
// request time reads 2024-06-15 12:30:45.
class ExportTest : public DrLogTest {
 protected:
  void SetUp() override {
    Append(1, Hour(0), "alice", "Backup started");
    Append(3, Hour(2), "bob", "Copy failed, retrying");
    Append(2, Hour(1), "carol", "Slow <link> & \"queue\"");
  }

  const ScopedTimeZone zone_{"UTC"};
};

// "list" as a client reaches it: through the host program, which passes a
// VALUE as JSON when it is JSON text and as a string otherwise.
Json::Value RunList(const std::vector<std::string>& params) {
  std::vector<std::string> args = {"api=QUMO.DisasterRecovery.Log", "version=1",
                                   "method=list"};
  args.insert(args.end(), params.begin(), params.end());
  const qumo::test::ProgramResult result = qumo::test::RunWebapi(args);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  Json::Value answer;
  EXPECT_TRUE(Json::Reader().parse(result.out, answer)) << result.out;
  EXPECT_EQ(answer["success"], true) << result.out;
  return answer["data"];
}

Json::Value ListAnswer(const Json::Value& page, int total, int offset,
                       std::vector<int> counts) {
  Json::Value data(Json::objectValue);
  data["log_list"] = page;
  data["total"] = total;
  data["offset"] = offset;
  data["info_count"] = counts[0];
  data["warn_count"] = counts[1];
  data["error_count"] = counts[2];
  return data;
}

struct ListCase {
  const char* name;
  std::vector<std::string> params;
  std::vector<int> page;
  int total;
  int offset;
  std::vector<int> counts;
};

TEST_F(ListMethodTest, AnswersThePageTheTotalTheNextOffsetAndTheCounts) {
  const std::vector<int> all = {9, 8, 8};
  const std::vector<ListCase> cases = {
      {"no parameters", {}, Span(24, 0), 25, 25, all},
      {"offset 20 limit 10",
       {"offset=20", "limit=10"},
       Span(4, 0),
       25,
       25,
       all},
      {"negative offset", {"offset=-5", "limit=2"}, Span(24, 23), 25, 2, all},
      {"limit below -1", {"limit=-7"}, Span(24, 0), 25, 25, all},
      {"limit 0", {"offset=4", "limit=0"}, {}, 25, 4, all},
      {"offset beyond the total", {"offset=30"}, {}, 25, 30, all},
      {"sort_dir asc", {"sort_dir=asc", "limit=2"}, Span(24, 23), 25, 2, all},
      {"sort_dir ASC", {"sort_dir=ASC", "limit=2"}, Span(0, 1), 25, 2, all},
      {"error level only",
       {"loglevel=3"},
       {23, 20, 17, 14, 11, 8, 5, 2},
       8,
       8,
       {0, 0, 8}},
      {"keyword", {"keyword=USER07"}, {7}, 1, 1, {0, 1, 0}},
      {"date range",
       {"datefrom=" + std::to_string(Hour(3)),
        "dateto=" + std::to_string(Hour(5))},
       Span(5, 3),
       3,
       3,
       {1, 1, 1}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value page(Json::arrayValue);
    for (int i : c.page) page.append(ExpectedRecord(i));
    EXPECT_EQ(RunList(c.params), ListAnswer(page, c.total, c.offset, c.counts));
  }
}

TEST_F(ListMethodTest, MistypedValuesAreRefusedThroughTheHost) {
  for (const MistypedCase& c : kMistypedCases) {
    SCOPED_TRACE(CaseName(c));
    const qumo::test::ProgramResult result =
        qumo::test::RunWebapi({"api=QUMO.DisasterRecovery.Log", "version=1",
                               std::string("method=") + c.method,
                               std::string(c.param) + "=" + c.json});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "{\"success\":false,\"error\":{\"code\":1001}}\n");
    EXPECT_EQ(result.err, "");
  }
}

// The name of the account this test runs as.
std::string OwnAccount() { return getpwuid(getuid())->pw_name; }

TEST_F(ListMethodTest, AnswersOnlyTheClearRecordAfterClear) {
  const qumo::test::ProgramResult cleared = qumo::test::RunWebapi(
      {"api=QUMO.DisasterRecovery.Log", "version=1", "method=clear"});
  ASSERT_EQ(cleared.exit_status, 0) << cleared.err;
  const Json::Value listed = RunList({});
  ASSERT_EQ(listed["total"], 1) << listed;
  EXPECT_EQ(listed["warn_count"], 1);
  const Json::Value& record = listed["log_list"][0];
  EXPECT_EQ(record["level"], "warn");
  EXPECT_EQ(record["user"], OwnAccount());
  EXPECT_EQ(record["event"], "The disaster-recovery log was cleared.");
}

// The records the log store holds now, as the lines of its dump.
std::string DumpedLog() {
  qumo::test::ProgramRun run;
  run.args = {qumo::test::ApplianceTool(), "log", "dump"};
  const qumo::test::ProgramResult result = qumo::test::RunProgram(run);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

// A clear, from the command line or as the web server's CGI program, leaves
// the one record of who cleared: the invoking account, or the account the
// web server authenticated.
TEST_F(DrLogTest,
       ClearLeavesOnlyTheRecordOfWhoClearedWhateverTheRequestCarries) {
  const std::vector<std::pair<std::string, std::string>> cgi = {
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"REQUEST_METHOD", "POST"},
      {"HTTP_X_QUMO_INTENT", "change"},
      {"QUERY_STRING",
       "api=QUMO.DisasterRecovery.Log&version=1&method=clear&offset=3"},
      {"REMOTE_USER", "carol"}};
  auto without = [&cgi](const char* name) {
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& variable : cgi) {
      if (variable.first != name) env.push_back(variable);
    }
    return env;
  };
  const struct {
    const char* name;
    bool with_records;
    std::vector<std::string> params;
    std::vector<std::pair<std::string, std::string>> env;
    std::string user;
  } cases[] = {
      {"records, no parameters", true, {}, {}, OwnAccount()},
      {"records, parameters",
       true,
       {"offset=3", "keyword=backup"},
       {},
       OwnAccount()},
      {"the command line ignores a name it is given",
       true,
       {},
       {{"QUMO_ACTING_USER", "mallory"}, {"REMOTE_USER", "mallory"}},
       OwnAccount()},
      {"no log at all", false, {}, {}, OwnAccount()},
      {"CGI, the account the server authenticated", true, {}, cgi, "carol"},
      {"CGI, no account authenticated",
       true,
       {},
       without("REMOTE_USER"),
       "anonymous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qumo::test::ScopedStateRoot root;
    if (c.with_records) {
      Append(3, Hour(1), "alice", "Copy failed");
      Append(1, Hour(2), "bob", "Backup started");
      ASSERT_NE(DumpedLog(), "");
    }
    std::vector<std::string> args = {"api=QUMO.DisasterRecovery.Log",
                                     "version=1", "method=clear"};
    args.insert(args.end(), c.params.begin(), c.params.end());
    const qumo::test::ProgramResult cleared =
        qumo::test::RunWebapi(args, c.env);
    EXPECT_EQ(cleared.exit_status, 0) << cleared.err;
    EXPECT_NE(cleared.out.find("{\"success\":true,\"data\":null}\n"),
              std::string::npos)
        << cleared.out;
    const std::vector<std::string> lines = qumo::test::SplitLines(DumpedLog());
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> fields = qumo::test::SplitTabs(lines[0]);
    ASSERT_EQ(fields.size(), 6u) << lines[0];
    EXPECT_EQ(fields[0], "2");
    EXPECT_EQ(fields[4], c.user);
    EXPECT_EQ(fields[5], "The disaster-recovery log was cleared.");
  }
}

TEST_F(DrLogTest, ListOfAMissingLogKeepsTheRequestedOffset) {
  EXPECT_EQ(RunList({"offset=7"}),
            ListAnswer(Json::Value(Json::arrayValue), 0, 7, {0, 0, 0}));
}

TEST_F(ExportTest, AFailedWriteFailsTheResponseThroughTheHost) {
  const struct {
    const char* name;
    const char* error;
    bool pipe;
  } cases[] = {
      {"full disk", "No space left on device", false},
      {"closed pipe", "Broken pipe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host may see the reader gone first and kill the worker, whose
    // memory checker then never finishes its report.
    if (c.pipe && qumo::common::UnderValgrind()) continue;
    qumo::test::ProgramRun run;
    run.args = {qumo::test::WebapiProgram(),
                "--module",
                qumo::test::ModuleFile(),
                "api=QUMO.DisasterRecovery.Log",
                "version=1",
                "method=export",
                "exporttype=csv"};
    run.unset_env = {"GATEWAY_INTERFACE"};
    if (c.pipe) {
      run.stdout_closed = true;
    } else {
      run.stdout_path = "/dev/full";
    }
    const qumo::test::ProgramResult result = qumo::test::RunProgram(run);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    std::vector<std::string> module_lines;
    std::vector<std::string> section_lines;
    qumo::test::SortLines(result.err, &module_lines, &section_lines);
    ASSERT_FALSE(module_lines.empty()) << result.err;
    const std::string failed_write =
        std::string("dr_log.cpp Failed to fflush the download.[") + c.error +
        "]";
    // The host sends what the worker wrote once it is whole, so the write
    // that fails is the host's; a reader that is gone may be seen by the
    // host while the worker still runs, which then stops it.
    const bool host_saw_it =
        module_lines[0].find("method export was not sent whole") !=
            std::string::npos ||
        (c.pipe && module_lines[0].find("lost the reader of its answer") !=
                       std::string::npos);
    EXPECT_TRUE(module_lines[0] == failed_write || host_saw_it)
        << module_lines[0];
  }
}

TEST_F(ExportTest, HostProgramWritesTheDownloadToStandardOutput) {
  const time_t before = std::time(nullptr);
  const qumo::test::ProgramResult result = qumo::test::RunWebapi(
      {"api=QUMO.DisasterRecovery.Log", "version=1", "method=export",
       "exporttype=csv", "filename=drlog", "title=drlog_title", "offset=1",
       "limit=1"},
      {{"TZ", "UTC"}});
  const time_t after = std::time(nullptr);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      result.out, match,
      std::regex("^Content-Type: text/csv\r\n"
                 "Content-Disposition:attachment; filename=\"drlog-"
                 "([0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2})"
                 "\\.csv\"\r\n\r\n")))
      << result.out;
  struct tm stamp = {};
  ASSERT_NE(strptime(match[1].str().c_str(), "%Y-%m-%d-%H-%M-%S", &stamp),
            nullptr);
  const time_t stamped = timegm(&stamp);
  EXPECT_LE(before, stamped);
  EXPECT_LE(stamped, after);
  EXPECT_EQ(match.suffix().str(), kCsvDocument);
}

}  // namespace
}  // namespace dr
