// qumo-appliance from the shell's side: what it does, what it prints and
// how it exits.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "qumo_retention.h"
#include "strict_json.h"
#include "tests/support/hostile_account.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/state_root.h"
#include "tests/support/wait.h"

namespace {

// Runs the qumo-appliance program as a child process on a state root of each test's own and judges
// it by exit status, output and what it leaves in the store. Run is the common path: it builds
// arguments and environment, feeds standard input and can name a function that is to fail. One
// derived fixture has a demo root below the first; the other registers shares with snapshots and
// policies and reads their state back as JSON. Several tests also call the library in this
// process, which sees what the child wrote because both work on the same root.
class ApplianceToolTest : public ::testing::Test {
 protected:
  qumo::test::ProgramResult Run(const std::vector<std::string>& args,
                                const std::string& input = "",
                                const std::string& fail = "") {
    qumo::test::ProgramRun run;
    run.args.push_back(qumo::test::ApplianceTool());
    run.args.insert(run.args.end(), args.begin(), args.end());
    // A fixed time zone makes the printed times the same on every host.
    run.env = {{"QUMO_ROOT", root_.path()}, {"TZ", "UTC0"}};
    // The variable is left out, not set to an empty value, when no fault is wanted.
    if (!fail.empty()) run.env.push_back({"QUMO_FAIL", fail});
    run.input = input;
    return qumo::test::RunProgram(run);
  }

  qumo::test::ScopedStateRoot root_;
};

TEST_F(ApplianceToolTest, BadCommandLinesExitTwoWithUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // These are mistakes the tool finds in its arguments alone. They exit with 2 and print the
  // usage, while a well-formed command that fails exits with 1, as the later tests expect.
  const Case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"log"}, "log needs add, import, dump, clear or path"},
      {{"log", "add", "info", "u"}, "log add needs LEVEL USER EVENT"},
      {{"log", "add", "loud", "u", "e"}, "bad level 'loud'"},
      {{"log", "add", "info", "", "e"}, "USER and EVENT must not be empty"},
      {{"log", "add", "info", "u", ""}, "USER and EVENT must not be empty"},
      {{"log", "add", "info", "u", "e", "--time"}, "--time needs"},
      {{"log", "add", "info", "u", "e", "--time", "12x"}, "--time needs"},
      {{"log", "dump", "extra"}, "log dump takes no arguments"},
      {{"target", "add", "Share"}, "target add needs KIND NAME"},
      {{"target", "add", "share", "s"}, "unknown kind 'share'"},
      {{"target", "move", "Share", "s"}, "unknown target action 'move'"},
      {{"limits", "set", "Lun", "many"}, "bad limit 'many'"},
      {{"limits", "set", "Lun", "99999999999"}, "bad limit"},
      {{"conf", "get", "k"}, "conf needs 'set KEY VALUE'"},
      {{"runs", "x"}, "runs takes NAME=VALUE arguments, not 'x'"},
      {{"runs", "type=Share"}, "\"name\" must be a string"},
      {{"zones", "posixTz"}, "zones takes NAME=VALUE arguments"},
      {{"retention"}, "retention needs run or put-raw"},
      {{"retention", "run"}, "retention run needs --all or KIND NAME"},
      {{"retention", "run", "--all", "--started-by", "me"},
       "--started-by needs schedule or request"},
      {{"retention", "put-raw", "policy", "Lun#", "l"},
       "retention put-raw needs policy|timezone PREFIX NAME TEXT"},
      {{"retention", "put-raw", "Policy", "Lun#", "l", "x"},
       "unknown record 'Policy'"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const qumo::test::ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: qumo-appliance"), std::string::npos);
    EXPECT_EQ(result.out, "");
  }
  // All cases share one root, so this one check shows that no refused command got as far as
  // creating a store.
  EXPECT_NE(access(root_.Path("var").c_str(), F_OK), 0) << "nothing written";
}

TEST_F(ApplianceToolTest, HelpGoesToStandardOutput) {
  // Usage that was asked for is a result: it goes to standard output with status 0, where a bad
  // command line gets it on standard error.
  const qumo::test::ProgramResult result = Run({"--help"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.out.find("usage: qumo-appliance"), std::string::npos);
}

TEST_F(ApplianceToolTest, RootAndLogPathNameTheStateRoot) {
  EXPECT_EQ(Run({"root"}).out, root_.path() + "\n");
  EXPECT_EQ(Run({"log", "path"}).out,
            root_.Path("var/log/qumolog/drlog.db") + "\n");
}

TEST_F(ApplianceToolTest, LogAddDumpAndClear) {
  // The event holds a tab on purpose, to see how the dump treats the separator of its own fields.
  ASSERT_EQ(
      Run({"log", "add", "err", "alice", "disk\tfailed", "--time", "86400"})
          .exit_status,
      0);
  // A level may be given as a number as well as by name; err above comes out as 3.
  ASSERT_EQ(
      Run({"log", "add", "2", "bob", "late", "--time", "90000"}).exit_status,
      0);
  const qumo::test::ProgramResult dump = Run({"log", "dump"});
  ASSERT_EQ(dump.exit_status, 0) << dump.err;
  const std::vector<std::string> lines = qumo::test::SplitLines(dump.out);
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> first = qumo::test::SplitTabs(lines[0]);
  // A record has six fields with the event last. The tab inside the event passes unchanged, so
  // splitting gives seven and the event is joined again below without disturbing the fields before
  // it.
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(first[0], "3");
  // 86400 seconds are exactly one day after the start of 1970, in the UTC set by Run.
  EXPECT_EQ(first[2], "1970/01/02 00:00:00");
  EXPECT_EQ(first[4], "alice");
  EXPECT_EQ(first[5] + "\t" + first[6], "disk\tfailed");
  // The dump runs from old to new: 90000 comes after 86400.
  EXPECT_EQ(qumo::test::SplitTabs(lines[1])[0], "2");
  EXPECT_TRUE(root_.FilesWithPrefix("tmp", "qumolog").empty())
      << "the dump's temporary file is removed";

  // The clear leaves its own record, naming the account that ran the tool.
  ASSERT_EQ(Run({"log", "clear"}).exit_status, 0);
  const std::vector<std::string> left =
      qumo::test::SplitLines(Run({"log", "dump"}).out);
  ASSERT_EQ(left.size(), 1u);
  const std::vector<std::string> fields = qumo::test::SplitTabs(left[0]);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], "2");
  // The child runs under the same account as this test, so the test's own user id gives the
  // expected name.
  EXPECT_EQ(fields[4], getpwuid(getuid())->pw_name);
  EXPECT_EQ(fields[5], "The disaster-recovery log was cleared.");
}

// The demo qumo-serve gives a new state root, at a fixed now.
class DemoTest : public ApplianceToolTest {
 protected:
  static constexpr long long kNow = 1766000000;  // 2025-12-17 19:33:20 UTC

  // Lines of |args| run on the demo root.
  std::vector<std::string> OnDemo(const std::vector<std::string>& args) {
    // Built by hand because Run would point QUMO_ROOT at the outer root, not at the demo.
    qumo::test::ProgramRun run;
    run.args.push_back(qumo::test::ApplianceTool());
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env = {{"QUMO_ROOT", demo_}, {"TZ", "UTC0"}};
    const qumo::test::ProgramResult result = qumo::test::RunProgram(run);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return qumo::test::SplitLines(result.out);
  }

  // The base class is constructed first, so the root is ready when this is initialized. Only the
  // path is formed here; the directory is left for the demo command to create.
  const std::string demo_ = root_.Path("demo");
};

TEST_F(DemoTest, FillsANewStateRoot) {
  // The demo command fills the root named in its argument, not the one in QUMO_ROOT, which Run
  // still sets to the outer root.
  const qumo::test::ProgramResult filled =
      Run({"demo", demo_, "--time", std::to_string(kNow)});
  ASSERT_EQ(filled.exit_status, 0) << filled.err;
  EXPECT_EQ(filled.out,
            "demo: 360 log records, 8 targets, 780 snapshots, 1 "
            "policy and 1 time zone in " +
                demo_ + "\n");

  // A few hundred records of every level over the six weeks before now.
  const std::vector<std::string> log = OnDemo({"log", "dump"});
  ASSERT_EQ(log.size(), 360u);
  std::set<std::string> levels;
  for (const std::string& line : log)
    levels.insert(qumo::test::SplitTabs(line)[0]);
  EXPECT_EQ(levels, (std::set<std::string>{"1", "2", "3"}));
  // Times written as zero-padded year, month, day and clock sort as text in order of time, so
  // comparing strings is enough. 5 November to 17 December is 42 days, the six weeks.
  EXPECT_GE(qumo::test::SplitTabs(log.front())[2], "2025/11/05 19:33:20");
  EXPECT_LE(qumo::test::SplitTabs(log.back())[2], "2025/12/17 19:33:20");

  EXPECT_EQ(OnDemo({"target", "list", "Share"}),
            (std::vector<std::string>{"finance", "home-backup", "media",
                                      "projects"}));
  EXPECT_EQ(OnDemo({"target", "list", "Lun"}),
            (std::vector<std::string>{"lun-db01", "lun-vm02"}));
  EXPECT_EQ(OnDemo({"target", "list", "Volume"}),
            (std::vector<std::string>{"volume1", "volume2"}));

  // The first shared folder has hourly snapshots up to this hour, then
  // daily ones at 01:00 UTC, from the day of the last hourly one back.
  const std::vector<std::string> finance =
      OnDemo({"snapshot", "list", "Share", "finance"});
  // 88 is 48 hourly snapshots, at indexes 0 to 47, and 40 daily ones, at 48 to 87.
  ASSERT_EQ(finance.size(), 88u);
  // The current time is 19:33:20, which is 2000 seconds past the hour, so the newest snapshot is
  // at 19:00:00.
  EXPECT_EQ(qumo::test::SplitTabs(finance[0])[0],
            std::to_string(kNow - kNow % 3600));
  EXPECT_EQ(qumo::test::SplitTabs(finance[47])[0],
            std::to_string(kNow - kNow % 3600 - 47 * 3600));
  // The last hourly snapshot is 47 hours before 17 December 19:00, at 15 December 20:00. The daily
  // ones therefore begin at 01:00 of that same day.
  EXPECT_EQ(qumo::test::SplitTabs(finance[48])[0],
            "1765760400");  // 2025-12-15 01:00:00 UTC
  EXPECT_EQ(qumo::test::SplitTabs(finance[87])[0],
            std::to_string(1765760400 - 39 * 86400));
  EXPECT_EQ(OnDemo({"snapshot", "list", "Share", "projects"}).size(), 350u);
  // A registered target without any snapshots is part of the demo as well.
  EXPECT_EQ(OnDemo({"snapshot", "list", "Volume", "volume2"}).size(), 0u);

  // The library calls below run in this process, whose state root is still the outer one; the
  // variable is switched to the demo until the test ends.
  const qumo::test::ScopedEnv on_demo("QUMO_ROOT", demo_.c_str());
  char* policy = nullptr;
  ASSERT_EQ(QUMORETENTIONJsonGetPolicyInfo(
                R"({"prefix":"Share#","name":"projects"})", &policy),
            0);
  // The whole text is compared, so the alphabetical order of the keys matters too. Its policyType
  // is 0, the type that a run of all policies passes over.
  EXPECT_STREQ(policy,
               R"({"daily":7,"hourly":24,"monthly":6,"name":"projects",)"
               R"("policyType":0,"prefix":"Share#","recently":10,)"
               R"("weekly":4,"yearly":1})");
  free(policy);
  char* zone = nullptr;
  ASSERT_EQ(QUMORETENTIONJsonGetPolicyTimezone(
                R"({"prefix":"Share#","name":"projects"})", &zone),
            0);
  EXPECT_STREQ(zone, R"({"name":"projects","posixTz":"CET-1CEST,M3.5.0,)"
                     R"(M10.5.0/3","prefix":"Share#"})");
  free(zone);
}

TEST_F(DemoTest, IsTheSameOnEveryRunAtTheSameNow) {
  // A second root with the same now must give the same log, so the records may depend neither on
  // chance nor on the path of the root.
  const std::string other = root_.Path("other");
  ASSERT_EQ(Run({"demo", demo_, "--time", std::to_string(kNow)}).exit_status,
            0);
  ASSERT_EQ(Run({"demo", other, "--time", std::to_string(kNow)}).exit_status,
            0);
  const std::vector<std::string> first = OnDemo({"log", "dump"});
  // OnDemo reads the first root only, so the second needs a run of its own.
  qumo::test::ProgramRun run;
  run.args = {qumo::test::ApplianceTool(), "log", "dump"};
  run.env = {{"QUMO_ROOT", other}, {"TZ", "UTC0"}};
  EXPECT_EQ(qumo::test::SplitLines(qumo::test::RunProgram(run).out), first);
}

TEST_F(DemoTest, FillsNoStateRootThatHoldsSomething) {
  // A single configuration file is enough to make the root count as used, even though it has no
  // store yet.
  root_.WriteFile("demo/etc/keep.conf", "a=1\n");
  const qumo::test::ProgramResult refused = Run({"demo", demo_});
  // The command line is well formed and the state of the root is what refuses it, hence 1; leaving
  // out the root further down gives 2.
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("it is not empty"), std::string::npos)
      << refused.err;
  EXPECT_NE(access((demo_ + "/var").c_str(), F_OK), 0) << "nothing written";

  const qumo::test::ProgramResult usage = Run({"demo"});
  EXPECT_EQ(usage.exit_status, 2);
  EXPECT_NE(usage.err.find("demo needs ROOT"), std::string::npos);
}

TEST_F(ApplianceToolTest, ImportTakesStandardInputOrAFileAllOrNothing) {
  // Each line is level, time, user and event, separated by tabs. Without a file name the tool
  // reads standard input, and a dash does the same further down.
  const qumo::test::ProgramResult imported =
      Run({"log", "import"}, "1\t10\tu\tone\n3\t5\tv\ttwo\n");
  EXPECT_EQ(imported.exit_status, 0) << imported.err;
  EXPECT_EQ(imported.out, "2 records imported\n");

  root_.WriteFile("lines.txt", "2\t20\tw\tthree\n");
  EXPECT_EQ(Run({"log", "import", root_.Path("lines.txt")}).exit_status, 0);

  // The first line is good and must still be dropped because the second is broken.
  const qumo::test::ProgramResult bad =
      Run({"log", "import", "-"}, "1\t30\tx\tfine\nbroken line\n");
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("nothing was imported"), std::string::npos) << bad.err;

  const qumo::test::ProgramResult missing =
      Run({"log", "import", root_.Path("none.txt")});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;

  // Two records from standard input and one from the file; neither failed import added any.
  EXPECT_EQ(qumo::test::SplitLines(Run({"log", "dump"}).out).size(), 3u);
}

TEST_F(ApplianceToolTest, ImportTakesTheLevelNamesOfAdd) {
  // The last line has no newline at its end and still counts, which makes four. Names and numbers
  // may be mixed in one import.
  const qumo::test::ProgramResult imported = Run(
      {"log", "import"},
      "err\t10\tu\tone\nwarn\t20\tv\ttwo\ninfo\t30\tw\tthree\n2\t40\tx\tfour");
  ASSERT_EQ(imported.exit_status, 0) << imported.err;
  EXPECT_EQ(imported.out, "4 records imported\n");
  std::vector<std::string> levels;
  for (const std::string& line :
       qumo::test::SplitLines(Run({"log", "dump"}).out)) {
    levels.push_back(qumo::test::SplitTabs(line)[0]);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"3", "2", "1", "2"}));

  // Level names are matched with their case, so ERR is not err, and the good line before it is
  // dropped with it.
  const qumo::test::ProgramResult bad =
      Run({"log", "import"}, "info\t50\tu\tfine\nERR\t60\tv\tcapitals\n");
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
  EXPECT_EQ(qumo::test::SplitLines(Run({"log", "dump"}).out).size(), 4u)
      << "nothing of the refused import was kept";
}

TEST_F(ApplianceToolTest, TargetsAreAddedListedAndRemoved) {
  // Registered out of order, and with a space in the name, so the list shows that it sorts by name
  // and prints names whole. The share must not appear among the Luns.
  ASSERT_EQ(Run({"target", "add", "Lun", "lun 2"}).exit_status, 0);
  ASSERT_EQ(Run({"target", "add", "Lun", "lun 1"}).exit_status, 0);
  ASSERT_EQ(Run({"target", "add", "Share", "s"}).exit_status, 0);
  EXPECT_EQ(Run({"target", "list", "Lun"}).out, "lun 1\nlun 2\n");
  // Asked in this process, not through the tool: 1 means registered and 0 means not.
  EXPECT_EQ(QUMORETAINERiSCSIRetentionTargetGet("lun 1"), 1);
  ASSERT_EQ(Run({"target", "remove", "Lun", "lun 1"}).exit_status, 0);
  EXPECT_EQ(QUMORETAINERiSCSIRetentionTargetGet("lun 1"), 0);

  // The tool reports a target that is already gone as a failure; it does not pass over it.
  const qumo::test::ProgramResult again =
      Run({"target", "remove", "Lun", "lun 1"});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("Lun 'lun 1' is not registered"), std::string::npos)
      << again.err;
}

TEST_F(ApplianceToolTest, LimitsAndConfigurationAreWrittenForTheQueries) {
  // A negative limit is stored and shown as it is; the two kinds that were not set show the
  // default.
  ASSERT_EQ(Run({"limits", "set", "Volume", "-3"}).exit_status, 0);
  EXPECT_EQ(Run({"limits", "show"}).out, "Share 256\nLun 256\nVolume -3\n");
  ASSERT_EQ(Run({"conf", "set", "max_snapshot_per_lun", "300"}).exit_status, 0);
  char value[64] = {};
  // The query names an absolute path, yet finds the value that the tool has just stored under the
  // scoped root.
  EXPECT_EQ(
      NUBCFileGetKeyValue("/etc.defaults/qumoinfo.conf", "max_snapshot_per_lun",
                          value, sizeof(value), 0),
      3);
  EXPECT_STREQ(value, "300");
  // In a file of key=value lines the first equals sign ends the key, so a key that contains one
  // could not be read back.
  const qumo::test::ProgramResult bad = Run({"conf", "set", "a=b", "1"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("bad argument"), std::string::npos) << bad.err;
}

TEST_F(ApplianceToolTest, RunsPrintsTheRecordOfRuns) {
  // With no run on record the output is an empty JSON array, not empty text.
  EXPECT_EQ(Run({"runs"}).out, "[]\n");
  // This share was never registered. The run still returns 0 and leaves a record, whose outcome
  // tells that the target is gone.
  ASSERT_EQ(QUMORETENTIONRunPolicy("Share#", "gone",
                                   QUMORETAINERShareRetentionTargetGet,
                                   QUMORETAINERShareRetentionTargetDelete, 0),
            0);
  const qumo::test::ProgramResult runs = Run({"runs"});
  EXPECT_EQ(runs.exit_status, 0);
  EXPECT_NE(runs.out.find("\"outcome\":\"target_removed\""), std::string::npos)
      << runs.out;
}

TEST_F(ApplianceToolTest, RetentionPutRawStoresTheTextUnchecked) {
  // Pairs each record word of the command with the library function that reads that record back.
  const struct {
    const char* record;
    int (*read)(const char*, char**);
  } cases[] = {{"policy", QUMORETENTIONJsonGetPolicyInfo},
               {"timezone", QUMORETENTIONJsonGetPolicyTimezone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // The text is not valid JSON, which the checked setters exist to keep out. Getting it back
    // unchanged shows that neither the command nor the reader parses it, so other tests can plant
    // damaged records this way.
    const qumo::test::ProgramResult put =
        Run({"retention", "put-raw", c.record, "Volume#", "v 1", "{broken"});
    EXPECT_EQ(put.exit_status, 0) << put.err;
    EXPECT_EQ(put.out, "");
    char* text = nullptr;
    ASSERT_EQ(c.read("{\"prefix\":\"Volume#\",\"name\":\"v 1\"}", &text), 0);
    EXPECT_STREQ(text, "{broken");
    free(text);
  }
}

TEST_F(ApplianceToolTest, FailuresNameWhatFailedAndWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* fail;
    const char* message;
  };
  // The middle column names the library function that is made to fail. The first message also
  // holds the error code and the source file; the others are matched by the tool's own words only.
  const Case cases[] = {
      {{"log", "add", "info", "u", "e"},
       "QUMOLogAppend",
       "cannot append to the log store: fault injected by QUMO_FAIL [0x00FF "
       "log_store.cpp:"},
      {{"log", "dump"}, "QUMOLogGet1", "cannot dump the log store"},
      {{"log", "dump"}, "NUBCFileITmpName", "cannot create a temporary file"},
      {{"log", "clear"}, "QUMOLogClean", "cannot clear the log store"},
      {{"log", "import"}, "QUMOLogImport", "cannot import"},
      {{"target", "add", "Share", "s"},
       "QUMOTargetAdd",
       "cannot register the target"},
      {{"limits", "set", "Share", "1"},
       "QUMOApplianceKeyValueSet",
       "cannot write the snapshot limits"},
      {{"runs"}, "QUMORetentionRunsJsonGet", "cannot read the retention runs"},
      {{"root"}, "QUMOApplianceRootGet", "cannot find the state root"},
      {{"retention", "put-raw", "timezone", "Lun#", "l", "x"},
       "QUMORetentionRawRecordSet",
       "cannot store the timezone record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    // Every case is given the same valid line, though only the import reads it, so that the
    // injected fault is the one reason for the import to fail.
    const qumo::test::ProgramResult result =
        Run(c.args, "1\t1\tu\te\n", c.fail);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // A failing command must not print part of a result first.
    EXPECT_EQ(result.out, "");
  }
  // This covers the dump whose reading fails after its temporary file has been made: the file must
  // be removed on that path too.
  EXPECT_TRUE(root_.FilesWithPrefix("tmp", "qumolog").empty());
  // The cases share one root, and none of the failing log commands may leave a log store behind.
  EXPECT_NE(access(root_.Path("var/log/qumolog/drlog.db").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// Gives each share the same known history, so that what a run keeps and removes can be worked out
// by hand and compared between targets.
class RetentionRunCommandTest : public ApplianceToolTest {
 protected:
  // Twelve snapshots six hours apart, and the policy |policy_type| keeping
  // the newest of two days, for the shared folder |name|.
  void AddTarget(const std::string& name, int policy_type) {
    ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, name.c_str()), 0);
    for (int hours = 0; hours < 72; hours += 6) {
      // The first is at 2023-06-01 00:00 UTC and the last, 66 hours later, at 2023-06-03 18:00.
      // Without a given name each is named after its UTC time.
      ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, name.c_str(), nullptr,
                                 1685577600 + hours * 3600),
                0);
    }
    // The name goes into the JSON text as it is, so it must not contain quotes or backslashes.
    const std::string policy =
        R"({"prefix":"Share#","name":")" + name + R"(","policyType":)" +
        std::to_string(policy_type) + R"(,"recently":1,"daily":2})";
    // Storing a policy through this call starts no run. The tests count on that when they expect
    // exactly one record after the one run they start.
    ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(policy.c_str()), 0);
    const std::string zone = R"({"prefix":"Share#","name":")" + name +
                             R"(","posixTz":"Asia/Tokyo"})";
    ASSERT_EQ(QUMORETENTIONJsonSetPolicyTimezone(zone.c_str()), 0);
  }

  Json::Value State(const std::string& name) {
    char* text = nullptr;
    // The function returns a value, so a failure is recorded without stopping and the caller gets
    // a null JSON value. The library hands over the text, which is freed here once it is parsed.
    EXPECT_EQ(
        QUMORetentionTargetJsonGet(QUMO_TARGET_SHARE, name.c_str(), &text), 0);
    Json::Value state;
    if (text != nullptr) {
      EXPECT_TRUE(qumo::common::ParseStrictJson(text, &state)) << text;
      free(text);
    }
    return state;
  }

  static std::vector<std::string> Names(const Json::Value& snapshots) {
    std::vector<std::string> names;
    for (const Json::Value& snapshot : snapshots) {
      names.push_back(snapshot["name"].asString());
    }
    return names;
  }
};

TEST_F(RetentionRunCommandTest, AllRunsEveryStoredPolicyAsASaveWould) {
  // Two shares with a type 1 policy, one with type 0 and one with no policy: a run of all may
  // touch only the first two.
  AddTarget("scheduled", 1);
  AddTarget("saved", 1);
  AddTarget("store-only", 0);
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "no-policy"), 0);
  // The run that set starts for "saved".
  ASSERT_EQ(QUMORETENTIONRunPolicy("Share#", "saved",
                                   QUMORETAINERShareRetentionTargetGet,
                                   QUMORETAINERShareRetentionTargetDelete, 0),
            0);
  // Read before the run of all, which adds a second record to this share; at this point its only
  // run is the one started as by a save.
  const Json::Value saved = State("saved");
  ASSERT_EQ(saved["runs"].size(), 1u);

  // The output is in order of name, not of registration. The share saved has already lost ten of
  // its twelve snapshots, so only scheduled has any to remove.
  const qumo::test::ProgramResult result =
      Run({"retention", "run", "--all", "--started-by", "schedule"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Share saved: target_present, kept 2, removed 0\n"
            "Share scheduled: target_present, kept 2, removed 10\n");
  const Json::Value scheduled = State("scheduled");
  ASSERT_EQ(scheduled["runs"].size(), 1u);
  const Json::Value& run = scheduled["runs"][0];
  const Json::Value& by_save = saved["runs"][0];
  EXPECT_EQ(Names(scheduled["snapshots"]), Names(saved["snapshots"]))
      << "the schedule keeps what the run of a save keeps";
  // Only the fields that must agree are compared; the starter differs by design and is checked
  // separately below.
  for (const char* key : {"outcome", "kept", "removed", "zone"}) {
    EXPECT_EQ(run[key], by_save[key]) << key;
  }
  EXPECT_EQ(run["started_by"].asString(), "schedule");
  EXPECT_EQ(by_save["started_by"].asString(), "save");
  EXPECT_EQ(run["zone"].asString(), "Asia/Tokyo") << "the target's zone";
  // The record holds the policy as it was stored, with its keys in the order in which AddTarget
  // wrote them.
  EXPECT_NE(
      run["policy"].asString().find(R"("policyType":1,"recently":1,"daily":2)"),
      std::string::npos)
      << run["policy"];
  EXPECT_FALSE(run["waited"].asBool());
  ASSERT_EQ(run["removed_snapshots"].size(), 10u);
  // This name depends on the zone. In Tokyo, nine hours ahead, the newest snapshot falls on 4 June
  // at 03:00, and the newest of 3 June is the one at 12:00 UTC. Those two stay, so the newest one
  // removed is 06:00 UTC. By UTC days 3 June 12:00 would have gone first and 2 June 18:00 would
  // have stayed.
  EXPECT_EQ(run["removed_snapshots"][0]["name"].asString(),
            "snap-20230603-060000");
  EXPECT_EQ(State("store-only")["runs"].size(), 0u) << "type 0 is not run";
  EXPECT_EQ(State("no-policy")["runs"].size(), 0u) << "no policy, no run";

  // Naming one target runs its policy even when the type is 0. Without the --started-by option the
  // record says command.
  const qumo::test::ProgramResult one =
      Run({"retention", "run", "Share", "store-only"});
  EXPECT_EQ(one.exit_status, 0) << one.err;
  EXPECT_EQ(State("store-only")["runs"][0]["started_by"].asString(), "command");
}

// A second run of a target waits for the first and says so in its record:
// the first is held after planning, the second at finding the lock taken.
TEST_F(RetentionRunCommandTest, TwoRunsOfOneTargetNeverOverlap) {
  AddTarget("busy", 1);
  // Each file is the signal between this test and a held run: it appears when the run has reached
  // its point, and deleting it lets the run go on.
  const std::string first = root_.path() + "/first-held";
  const std::string second = root_.path() + "/second-held";
  // Run cannot pass QUMO_STALL, so the command is built here with the same root and time zone. The
  // call blocks until the child exits, which is why each run gets a thread.
  auto run_held = [this](const std::string& stall) {
    qumo::test::ProgramRun run;
    run.args = {qumo::test::ApplianceTool(), "retention", "run", "Share",
                "busy"};
    run.env = {
        {"QUMO_ROOT", root_.path()}, {"TZ", "UTC0"}, {"QUMO_STALL", stall}};
    return qumo::test::RunProgram(run);
  };
  // Each thread writes only its own result, and both are read only after the joins.
  qumo::test::ProgramResult first_result;
  qumo::test::ProgramResult second_result;
  std::thread first_run([&] {
    first_result = run_held("QUMORETENTIONRunPolicy:planned=" + first);
  });
  // The second run may start only once the first holds the lock; started earlier, it could win the
  // lock and never have to wait.
  ASSERT_TRUE(
      qumo::test::WaitUntil([&] { return access(first.c_str(), F_OK) == 0; }));
  std::thread second_run([&] {
    second_result = run_held("QUMORETENTIONRunPolicy:waiting=" + second);
  });
  // Kept in a variable instead of asserted at once, because the files must be deleted and both
  // threads joined before the test may return.
  const bool second_waits =
      qumo::test::WaitUntil([&] { return access(second.c_str(), F_OK) == 0; });
  // The second run is let go while the first is still held, so it has to wait for the lock itself.
  unlink(second.c_str());
  unlink(first.c_str());
  first_run.join();
  second_run.join();
  ASSERT_TRUE(second_waits)
      << "the second run found the first holding the lock";
  // The first run removes ten. The second reports 0 removed, so it planned from the snapshots left
  // after its wait and not from the twelve there at its start.
  EXPECT_EQ(first_result.out,
            "Share busy: target_present, kept 2, removed 10\n")
      << first_result.err;
  EXPECT_EQ(second_result.out,
            "Share busy: target_present, kept 2, removed 0 (waited for "
            "another run of it)\n")
      << second_result.err;
  // The records come in the order of the runs, so index 1 is the one that waited.
  const Json::Value runs = State("busy")["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[0]["waited"].asBool());
  EXPECT_TRUE(runs[1]["waited"].asBool());
  EXPECT_EQ(runs[1]["removed_snapshots"].size(), 0u);
}

}  // namespace

namespace {

// The run lock is root's file in root's directory: the account nobody can
// neither plant a link there for a run as root to follow, nor open the file
// to hold a target's lock and keep its runs waiting.
TEST_F(RetentionRunCommandTest, NobodyCanNeitherPlantNorHoldTheRunLock) {
  // The test has to act as another account. Where that is not possible it is skipped with the
  // reason, not passed.
  const std::string why = qumo::test::WhyNoHostileAccount();
  if (!why.empty()) GTEST_SKIP() << why;
  // This also creates the store's directory. Without it the attempt below would fail with ENOENT,
  // which says nothing about permissions.
  AddTarget("guarded", 1);
  const std::string directory = root_.path() + "/var/lib/qumoretention";
  const std::string lock = directory + "/runs.lock";
  // The outcome is carried back as text: either the word planted or the message of the error,
  // which is compared with that of EACCES.
  const std::string planted = qumo::test::AsNobody([&] {
    return symlink("/etc/shadow", lock.c_str()) == 0
               ? "planted"
               : std::string(strerror(errno));
  });
  EXPECT_EQ(planted, strerror(EACCES)) << "a link in the store's directory";
  const qumo::test::ProgramResult first =
      Run({"retention", "run", "Share", "guarded"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  struct stat status = {};
  // A call to lstat does not follow links, so a link in this place would show as one and fail the
  // check for a regular file.
  ASSERT_EQ(lstat(lock.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_uid, 0u);
  // The mask also takes in the set-user-ID, set-group-ID and sticky bits, so the mode must be
  // exactly 0600.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // Opening for reading alone must already fail, since flock accepts a read-only descriptor and
  // being able to read the file could be enough to hold a lock on it.
  const std::string held = qumo::test::AsNobody([&] {
    const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return std::string("opened");
    }
    return std::string(strerror(errno));
  });
  EXPECT_EQ(held, strerror(EACCES)) << "the lock file itself";
  // The first run already removed ten, so this one removes none. Comparing the whole line also
  // shows that the note about waiting for another run is absent.
  const qumo::test::ProgramResult second =
      Run({"retention", "run", "Share", "guarded"});
  EXPECT_EQ(second.out, "Share guarded: target_present, kept 2, removed 0\n")
      << "no wait: " << second.err;
}

}  // namespace
