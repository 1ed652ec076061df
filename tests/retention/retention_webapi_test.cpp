// The retention methods as a client reaches them: through the host program
// with the built plug-in, against the stand-in appliance. The answers are
// the host's JSON lines; the module's log lines come on its standard error.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qumo_appliance.h"
#include "standin/common/memory_checker.h"
#include "tests/support/appliance_records.h"
#include "tests/support/hostile_account.h"
#include "tests/support/log_dump.h"
#include "tests/support/module_lines.h"
#include "tests/support/read_file.h"
#include "tests/support/retention_failures.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"
#include "tests/support/wait.h"

namespace {

using qumo::test::ErrorAnswer;
using qumo::test::MaskErrorPlace;
using qumo::test::ParseJson;
using qumo::test::RetentionRuns;
using qumo::test::ScopedStateRoot;
using qumo::test::WaitForRetentionRuns;
using Env = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  Json::Value answer;
  // The module's own lines, as SortLines gives them, with the stand-in's
  // error file and line written as FILE:LINE; the privileged section's
  // lines, logged with the handler's place, are left out.
  std::vector<std::string> lines;
};

std::vector<std::string> ModuleLines(const std::string& err) {
  std::vector<std::string> lines, section;
  qumo::test::SortLines(err, &lines, &section);
  for (std::string& line : lines) line = MaskErrorPlace(line);
  return lines;
}

Reply Ask(const std::string& method, const std::vector<std::string>& params,
          const Env& env = {}) {
  std::vector<std::string> args = {"api=QUMO.DisasterRecovery.Retention",
                                   "version=1", "method=" + method};
  args.insert(args.end(), params.begin(), params.end());
  const qumo::test::ProgramResult result = qumo::test::RunWebapi(args, env);
  EXPECT_EQ(0, result.exit_status) << result.err;
  return {ParseJson(result.out), ModuleLines(result.err)};
}

const char kSuccess[] = R"({"success":true,"data":null})";

TEST(RetentionWebapiTest, AnswersAndLogLines) {
  const std::vector<std::string> lun = {"type=Lun", "name=lun1", "daily=3",
                                        "weekly=1", "monthly=0", "yearly=0"};
  auto with = [&lun](std::vector<std::string> more) {
    more.insert(more.begin(), lun.begin(), lun.end());
    return more;
  };
  const struct {
    const char* label;
    const char* method;
    std::vector<std::string> params;
    const char* fault;
    std::string answer;
    std::vector<std::string> lines;
  } cases[] = {
      {"get, nothing stored",
       "get",
       {"type=Share", "name=s1"},
       "",
       R"({"success":true,"data":{"prefix":"Share#","name":"s1",
           "policyType":0,"hourly":12,"daily":3,"weekly":1,"monthly":0,
           "yearly":0,"recently":256}})",
       {}},
      {"get with a JSON string that reads like a number",
       "get",
       {"type=Tape", R"(name="10")"},
       "",
       R"({"success":true,"data":{"prefix":"Tape#","name":"10",
           "policyType":0,"hourly":12,"daily":3,"weekly":1,"monthly":0,
           "yearly":0,"recently":0}})",
       {}},
      {"set at the limit",
       "set",
       with({"policyType=0", "hourly=252"}),
       "",
       kSuccess,
       {}},
      {"get_timezone, nothing stored",
       "get_timezone",
       {"type=Volume", "name=v"},
       "",
       R"({"success":true,"data":{"prefix":"Volume#","name":"v",
           "posixTz":""}})",
       {}},
  };
  for (const auto& c : cases) {
    ScopedStateRoot root;
    const Reply reply = Ask(c.method, c.params, {{"QUMO_FAIL", c.fault}});
    EXPECT_EQ(ParseJson(c.answer), reply.answer) << c.label;
    EXPECT_EQ(c.lines, reply.lines) << c.label;
    EXPECT_EQ(0u, RetentionRuns().size()) << c.label;
  }
}

// The failure rows every layer shares, as the host types the arguments:
// the answer, a clean exit, the lines on standard error, and no run.
TEST(RetentionWebapiTest, FailureTable) {
  for (const qumo::test::RetentionFailure& row :
       qumo::test::RetentionFailures()) {
    ScopedStateRoot root;
    qumo::test::WriteRetentionFixture(root);
    const Reply reply = Ask(row.method, qumo::test::HostArguments(row.params),
                            {{"QUMO_FAIL", row.fault}});
    EXPECT_EQ(qumo::test::HostAnswer(row), reply.answer) << row.label;
    EXPECT_EQ(row.lines, reply.lines) << row.label;
    EXPECT_EQ(0u, RetentionRuns().size()) << row.label;
  }
}

TEST(RetentionWebapiTest, SetStoresAndRunsInTheBackground) {
  ScopedStateRoot root;
  ASSERT_EQ(0, QUMOTargetAdd(QUMO_TARGET_LUN, "lun1"));
  const Reply set =
      Ask("set", {"type=Lun", "name=lun1", "policyType=1", "hourly=12",
                  "daily=3", "weekly=1", "monthly=0", "yearly=0"});
  EXPECT_EQ(ParseJson(kSuccess), set.answer);
  EXPECT_EQ(
      std::vector<std::string>{
          "dr_retention.cpp Retention run due to new retention setting."},
      set.lines);
  const Json::Value record = ParseJson(R"({"prefix":"Lun#","name":"lun1",
      "policyType":1,"hourly":12,"daily":3,"weekly":1,"monthly":0,
      "yearly":0,"recently":256})");
  const Reply get = Ask("get", {"type=Lun", "name=lun1"});
  EXPECT_EQ(record, get.answer["data"]);

  const Json::Value runs = WaitForRetentionRuns(1);
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ("Lun#", runs[0]["prefix"].asString());
  EXPECT_EQ("lun1", runs[0]["name"].asString());
  EXPECT_EQ(record, ParseJson(runs[0]["policy"].asString()));
  EXPECT_EQ("target_present", runs[0]["outcome"].asString());
}

TEST(RetentionWebapiTest, NamesComeBackUnchanged) {
  const char* names[] = {"my \"quoted\" lun", " spaced  name ", "Grüße 日本語",
                         "{\"a\":1} and more"};
  for (const char* name : names) {
    ScopedStateRoot root;
    const std::string param = std::string("name=") + name;
    EXPECT_EQ(ParseJson(kSuccess),
              Ask("set", {"type=Volume", param, "policyType=0", "hourly=1",
                          "daily=1", "weekly=1", "monthly=1", "yearly=1"})
                  .answer)
        << name;
    EXPECT_EQ(
        name,
        Ask("get", {"type=Volume", param}).answer["data"]["name"].asString())
        << name;
    EXPECT_EQ(
        ParseJson(kSuccess),
        Ask("set_timezone", {"type=Volume", param, "posixTz=JST-9"}).answer)
        << name;
    const Json::Value timezone =
        Ask("get_timezone", {"type=Volume", param}).answer["data"];
    EXPECT_EQ(name, timezone["name"].asString()) << name;
    EXPECT_EQ("JST-9", timezone["posixTz"].asString()) << name;
  }
}

// The disaster-recovery log's records as "LEVEL EVENT".
std::vector<std::string> LogEvents() {
  std::vector<std::string> events;
  for (const std::string& line : qumo::test::DumpDrLog().lines) {
    events.push_back(line.substr(0, line.find('\t')) + " " +
                     line.substr(line.rfind('\t') + 1));
  }
  return events;
}

std::vector<std::string> SnapshotNames(const char* name) {
  std::vector<std::string> names;
  QUMOSnapshotList(
      QUMO_TARGET_SHARE, name,
      [](const char* snapshot, time_t, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(snapshot);
      },
      &names);
  return names;
}

// A set that starts a run prunes the target's snapshots in its detached
// child by the policy just stored, in the target's time zone.
TEST(RetentionWebapiTest, SetPrunesTheSnapshotsInTheBackground) {
  const struct {
    const char* label;
    bool registered;
    const char* fault;
    std::vector<std::string> left;
    const char* outcome;
    std::vector<std::string> log;
  } cases[] = {
      // Every six hours over two days; in JST-9 a day ends at 15:00 UTC, so
      // the snapshots span three local days.
      {"pruned",
       true,
       "",
       {"snap-20230602-180000", "snap-20230602-120000", "snap-20230601-120000"},
       "target_present",
       {"1 Retention run for shared folder [projects] kept 3 snapshots and "
        "removed 5."}},
      {"target removed",
       false,
       "",
       {},
       "target_removed",
       {"1 Retention run for shared folder [projects] found it removed and "
        "forgot its policy, time zone and snapshots."}},
      {"engine failing",
       true,
       "QUMORetentionPlanKeep",
       {"snap-20230602-180000", "snap-20230602-120000", "snap-20230602-060000",
        "snap-20230602-000000", "snap-20230601-180000", "snap-20230601-120000",
        "snap-20230601-060000", "snap-20230601-000000"},
       "prune_failed",
       {"3 Retention run for shared folder [projects] failed: the snapshots to "
        "keep could not be chosen; no snapshot was removed."}},
  };
  for (const auto& c : cases) {
    ScopedStateRoot root;
    ASSERT_EQ(0, QUMOTargetAdd(QUMO_TARGET_SHARE, "projects"));
    for (int hours = 0; hours < 48; hours += 6) {
      ASSERT_EQ(0, QUMOSnapshotTake(QUMO_TARGET_SHARE, "projects", nullptr,
                                    1685577600 + hours * 3600));
    }
    if (!c.registered) {
      ASSERT_EQ(0, QUMOTargetRemove(QUMO_TARGET_SHARE, "projects"));
    }
    EXPECT_EQ(
        ParseJson(kSuccess),
        Ask("set_timezone", {"type=Share", "name=projects", "posixTz=JST-9"})
            .answer)
        << c.label;
    const Reply set =
        Ask("set",
            {"type=Share", "name=projects", "policyType=1", "recently=1",
             "hourly=0", "daily=3", "weekly=0", "monthly=0", "yearly=0"},
            {{"QUMO_FAIL", c.fault}});
    EXPECT_EQ(ParseJson(kSuccess), set.answer) << c.label;
    const Json::Value runs = WaitForRetentionRuns(1);
    ASSERT_EQ(1u, runs.size()) << c.label;
    EXPECT_EQ(c.outcome, runs[0]["outcome"].asString()) << c.label;
    EXPECT_EQ(c.left, SnapshotNames("projects")) << c.label;
    EXPECT_EQ(c.log, LogEvents()) << c.label;
    if (std::string(c.outcome) == "target_present") {
      EXPECT_EQ(3, runs[0]["kept"].asInt()) << c.label;
      EXPECT_EQ(5, runs[0]["removed"].asInt()) << c.label;
    }
  }
}

// The run's log record names the account whose set started it: the one the
// web server authenticated, or the one that ran the host.
TEST(RetentionWebapiTest, TheRunsRecordNamesTheAccountThatSetThePolicy) {
  const std::string set =
      "api=QUMO.DisasterRecovery.Retention&version=1&method=set&type=Share"
      "&name=%22projects%22&policyType=1&recently=1&hourly=0&daily=0"
      "&weekly=0&monthly=0&yearly=0";
  const struct {
    const char* label;
    Env env;
    std::string user;
  } cases[] = {
      {"CGI",
       {{"GATEWAY_INTERFACE", "CGI/1.1"},
        {"REQUEST_METHOD", "POST"},
        {"HTTP_X_QUMO_INTENT", "change"},
        {"QUERY_STRING", set},
        {"REMOTE_USER", "carol"}},
       "carol"},
      {"command line", {}, getpwuid(getuid())->pw_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedStateRoot root;
    ASSERT_EQ(0, QUMOTargetAdd(QUMO_TARGET_SHARE, "projects"));
    const qumo::test::ProgramResult result = qumo::test::RunWebapi(
        {"api=QUMO.DisasterRecovery.Retention", "version=1", "method=set",
         "type=Share", "name=projects", "policyType=1", "recently=1",
         "hourly=0", "daily=0", "weekly=0", "monthly=0", "yearly=0"},
        c.env);
    ASSERT_EQ(0, result.exit_status) << result.err;
    ASSERT_NE(std::string::npos, result.out.find(kSuccess)) << result.out;
    ASSERT_EQ(1u, WaitForRetentionRuns(1).size());
    const std::vector<std::string> lines = qumo::test::DumpDrLog().lines;
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(c.user, qumo::test::SplitTabs(lines[0])[4]) << lines[0];
  }
}

// A set of a policy that keeps no snapshot, through the host: its run
// removes nothing, records the outcome as such and warns in the log; the
// preview of the same policy says the same.
TEST(RetentionWebapiTest, APolicyThatKeepsNothingRemovesNothing) {
  ScopedStateRoot root;
  ASSERT_EQ(0, QUMOTargetAdd(QUMO_TARGET_SHARE, "projects"));
  for (int hours = 0; hours < 48; hours += 6) {
    ASSERT_EQ(0, QUMOSnapshotTake(QUMO_TARGET_SHARE, "projects", nullptr,
                                  1685577600 + hours * 3600));
  }
  const std::vector<std::string> nothing = {
      "type=Share", "name=projects", "recently=0", "hourly=0",
      "daily=0",    "weekly=0",      "monthly=0",  "yearly=0"};
  std::vector<std::string> set = nothing;
  set.push_back("policyType=1");
  EXPECT_EQ(ParseJson(kSuccess), Ask("set", set).answer);
  const Json::Value runs = WaitForRetentionRuns(1);
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ("empty_policy", runs[0]["outcome"].asString());
  EXPECT_EQ(8, runs[0]["kept"].asInt());
  EXPECT_EQ(0, runs[0]["removed"].asInt());
  EXPECT_EQ(8u, SnapshotNames("projects").size());
  EXPECT_EQ(std::vector<std::string>{"2 Retention run for shared folder "
                                     "[projects] removed nothing: its policy "
                                     "keeps no snapshot."},
            LogEvents());

  qumo::test::ProgramRun preview;
  preview.args = {qumo::test::ApplianceTool(), "preview"};
  preview.args.insert(preview.args.end(), set.begin(), set.end());
  preview.unset_env = {"GATEWAY_INTERFACE"};
  const qumo::test::ProgramResult shown = qumo::test::RunProgram(preview);
  ASSERT_EQ(0, shown.exit_status) << shown.err;
  const Json::Value view = ParseJson(shown.out);
  EXPECT_TRUE(view["emptyPolicy"].asBool());
  EXPECT_EQ(8, view["kept"].asInt());
  EXPECT_EQ(0, view["saveRemoves"].asInt());
  // The run as recorded, with its local time beside it.
  Json::Value last = view["lastRun"];
  EXPECT_TRUE(last["local"].isString());
  last.removeMember("local");
  EXPECT_EQ(runs[0], last);
}

// A child of this process whose program is |name|, or -1.
pid_t ChildNamed(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = qumo::test::ReadFile("/proc/" + pid + "/stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int parent = -1;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == getpid() && state != 'Z' &&
        stat.substr(open + 1, close - open - 1) == name) {
      return static_cast<pid_t>(std::stoi(pid));
    }
  }
  return -1;
}

// The line of /proc/PID/status that starts with |key|, tabs as spaces.
std::string StatusLine(pid_t pid, const std::string& key) {
  const std::string status =
      qumo::test::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return "";
  std::string line = status.substr(at + 1, status.find('\n', at + 1) - at - 1);
  for (char& c : line) {
    if (c == '\t') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The retention run that a web request starts holds nothing of the
// request's environment (cookies, credentials, the client's address; what
// it keeps, the library's own test shows) and
// runs as root only for the retention call: real ids of the web API's
// account, root in the effective ids the call raised and in the saved ones.
TEST(RetentionWebapiTest, RetentionRunOfACgiRequestStartsClean) {
  const std::string why = qumo::test::WhyNoHostileAccount();
  if (!why.empty())
    GTEST_SKIP() << why << " (the host lowers no ids without it)";
  if (qumo::common::UnderValgrind()) {
    GTEST_SKIP()
        << "under valgrind the run is valgrind's process, not the host's";
  }
  const passwd* account = getpwnam("qumo-webapi");
  ASSERT_NE(account, nullptr)
      << "no account qumo-webapi; scripts/install-deps makes it as root";
  ScopedStateRoot root;
  ASSERT_EQ(0, QUMOTargetAdd(QUMO_TARGET_LUN, "lun1"));
  // The detached run comes to this process once its starter has ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  qumo::test::ProgramRun run;
  run.args = {qumo::test::WebapiProgram(), "--module",
              qumo::test::ModuleFile()};
  run.env = {{"GATEWAY_INTERFACE", "CGI/1.1"},
             {"REQUEST_METHOD", "POST"},
             {"HTTP_X_QUMO_INTENT", "change"},
             {"QUERY_STRING",
              "api=QUMO.DisasterRecovery.Retention&version=1&method=set&"
              "type=Lun&name=lun1&policyType=1&hourly=1&daily=0&weekly=0&"
              "monthly=0&yearly=0"},
             {"HTTP_COOKIE", "session=secret"},
             {"HTTP_AUTHORIZATION", "Basic c2VjcmV0"},
             {"REMOTE_ADDR", "127.0.0.1"},
             {"REMOTE_PORT", "40000"},
             // Holds the run inside the retention call, its ids raised.
             {"QUMO_DELAY", "QUMORETENTIONRunPolicy=60000"}};
  const qumo::test::ProgramResult result = qumo::test::RunProgram(run);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find(kSuccess), std::string::npos) << result.out;
  const std::string n = std::to_string(account->pw_uid);
  const std::string g = std::to_string(account->pw_gid);
  // The run wipes the environment it started with before it raises its
  // ids for the retention call, where the delay holds it: once its
  // effective uid is root it has done both.
  pid_t child = -1;
  qumo::test::WaitUntil([&] {
    child = ChildNamed("qumo-webapi");
    return child > 0 && StatusLine(child, "Uid") == "Uid: " + n + " 0 0 0";
  });
  ASSERT_GT(child, 0) << "no retention run came";
  // What the process started with, as /proc shows it to root.
  const std::string started =
      qumo::test::ReadFile("/proc/" + std::to_string(child) + "/environ");
  const std::string uid = StatusLine(child, "Uid");
  const std::string gid = StatusLine(child, "Gid");
  const std::string groups = StatusLine(child, "Groups");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  for (const char* secret :
       {"secret", "c2VjcmV0", "HTTP_", "REMOTE_", "QUERY_STRING"}) {
    EXPECT_EQ(started.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(uid, "Uid: " + n + " 0 0 0");
  EXPECT_EQ(gid, "Gid: " + g + " 0 0 0");
  EXPECT_EQ(groups, "Groups: " + g);
  // The run never got past its start; nothing else was left.
  EXPECT_EQ(RetentionRuns().size(), 0u);
  EXPECT_EQ(root.FilesWithPrefix("tmp", "qumolog"), std::vector<std::string>());
}

}  // namespace
