// The appliance tool's snapshot commands and its read-only views, from the
// command line (qumo-appliance) and as the CGI program of the console
// (qumo-views).
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"

namespace {

// EXPECT is used because ASSERT needs a function that returns void. On bad text the test is marked
// as failed, with the text shown, and goes on with whatever the value holds.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// Gives the tests three targets and three snapshots of the share "projects". Library calls in the
// test process and the programs started as children work on the same state root, so a test can
// prepare state with one and look at it with the other.
class RetentionViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "projects" is added before "media" on purpose or not, but the views list "media" first, so
    // the expected lists below hold sorted names and not the order of adding.
    for (const auto& [kind, name] : std::vector<std::pair<int, const char*>>{
             {QUMO_TARGET_SHARE, "projects"},
             {QUMO_TARGET_SHARE, "media"},
             {QUMO_TARGET_LUN, "lun \"1\""}}) {
      ASSERT_EQ(QUMOTargetAdd(kind, name), 0);
    }
    // 2023-05-10 14:30, 14:59 and 15:01 UTC: one day in UTC, two in JST.
    for (time_t when : {1683729000, 1683730740, 1683730860}) {
      // No name is given, so the snapshot is named after its time in UTC: 1683730860 becomes
      // snap-20230510-150100, which later tests look for.
      ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "projects", nullptr, when),
                0);
    }
  }

  // |program| with |args|, in the test's state root and in UTC.
  qumo::test::ProgramResult RunProgram(
      const std::string& program, const std::vector<std::string>& args,
      std::vector<std::pair<std::string, std::string>> env,
      const std::string& input = "") {
    qumo::test::ProgramRun run;
    run.args.push_back(program);
    run.args.insert(run.args.end(), args.begin(), args.end());
    // QUMO_ROOT points the child at the fixture's state, and TZ is fixed so that results do not
    // depend on the zone of the machine.
    run.env = {{"QUMO_ROOT", root_.path()}, {"TZ", "UTC0"}};
    // Added after the defaults, so that a test can pass its own TZ, such as JST-9, and have it
    // replace UTC0.
    run.env.insert(run.env.end(), env.begin(), env.end());
    // A value inherited from the environment of the test run must not reach the child. Callers
    // that want the variable pass it in |env|, so unsetting has to come before setting.
    run.unset_env = {"GATEWAY_INTERFACE"};
    run.input = input;
    return qumo::test::RunProgram(run);
  }

  // The tool.
  qumo::test::ProgramResult Run(
      const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env = {},
      const std::string& input = "") {
    return RunProgram(qumo::test::ApplianceTool(), args, env, input);
  }

  // The views program as the web server starts it, with |env| added.
  qumo::test::ProgramResult RunViews(
      std::vector<std::pair<std::string, std::string>> env) {
    // |env| is taken by value, so this changes the function's own copy. The entry goes to the
    // front, ahead of what the caller passed.
    env.insert(env.begin(), {"GATEWAY_INTERFACE", "CGI/1.1"});
    return RunProgram(QUMO_VIEWS_PROGRAM, {}, env);
  }

  // The views program as the web server starts it for |script| with
  // |query|.
  qumo::test::ProgramResult Cgi(const std::string& script,
                                const std::string& query) {
    // The last part of SCRIPT_NAME picks the view. The query is passed on as it is, so callers
    // have to write the %-escapes themselves.
    return RunViews({{"SCRIPT_NAME", "/appliance/" + script},
                     {"QUERY_STRING", query},
                     {"REQUEST_METHOD", "GET"}});
  }

  // The list as plain text, one line per snapshot, for comparing the state before and after a
  // preview.
  std::string Snapshots() {
    return Run({"snapshot", "list", "Share", "projects"}).out;
  }

  // Members are constructed before SetUp runs, so the root exists by the time SetUp adds targets
  // and snapshots to it.
  qumo::test::ScopedStateRoot root_;
};

// The whole head of a successful answer, up to and including the blank line. Tests compare it byte
// for byte, order of the fields included, and take what follows strlen(kHeader) as the JSON body.
constexpr char kHeader[] =
    "Status: 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n\r\n";

TEST_F(RetentionViewsTest, RegistryHoldsTargetsLimitsAndTheTimeZone) {
  // Three ways to a limit: the share has a plain number, 40; the LUN's "12 snapshots" counts by
  // its leading digits, 12; the volume's empty value leaves the default of 256.
  root_.WriteFile("etc/snapshot_limits.conf", "share_snapshot_max=40\n");
  root_.WriteFile(
      "etc.defaults/qumoinfo.conf",
      "max_snapshot_per_lun=12 snapshots\nmax_snapshots_per_volume=\n");
  const Json::Value expected =
      Parse(R"({"Share":{"limit":40,"targets":["media","projects"]},)"
            R"("Lun":{"limit":12,"targets":["lun \"1\""]},)"
            R"("Volume":{"limit":256,"targets":[]},"timeZone":"JST-9"})");
  const qumo::test::ProgramResult line = Run({"registry"}, {{"TZ", "JST-9"}});
  EXPECT_EQ(line.exit_status, 0) << line.err;
  EXPECT_EQ(Parse(line.out), expected);

  // Cgi passes no TZ, so the program runs with the fixture's UTC0. The rest of the answer must
  // equal that of the command line.
  const qumo::test::ProgramResult cgi = Cgi("registry.cgi", "");
  ASSERT_EQ(cgi.out.compare(0, strlen(kHeader), kHeader), 0) << cgi.out;
  Json::Value in_utc = expected;
  in_utc["timeZone"] = "UTC0";
  EXPECT_EQ(Parse(cgi.out.substr(strlen(kHeader))), in_utc);

  // This rewrites the file that gave the LUN its 12. Unlike an empty value, a word does not lead
  // to the default.
  root_.WriteFile("etc.defaults/qumoinfo.conf", "max_snapshot_per_lun=many\n");
  EXPECT_EQ(Parse(Run({"registry"}).out)["Lun"]["limit"], 0)
      << "a value without leading digits is the limit 0";
}

TEST_F(RetentionViewsTest, WithoutTzTheTimeZoneIsTheSystemsOrUtc) {
  // The empty TZ replaces the fixture's UTC0 and must count as no zone given.
  const qumo::test::ProgramResult result = Run({"registry"}, {{"TZ", ""}});
  const std::string zone = Parse(result.out)["timeZone"].asString();
  EXPECT_FALSE(zone.empty());
  // The zone of the machine is not known here, so the test accepts UTC or a name that is a
  // readable entry of the zone directory.
  EXPECT_TRUE(zone == "UTC" ||
              access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK) == 0)
      << zone;
}

TEST_F(RetentionViewsTest, PreviewMarksWhatAPolicyKeepsInItsZone) {
  // Two daily places and nothing else, so the marks depend only on where the zone puts midnight.
  const std::vector<std::string> policy = {
      "type=Share", "name=projects", "recently=0", "hourly=0",
      "daily=2",    "weekly=0",      "monthly=0",  "yearly=0"};
  // Rules are listed newest first: 15:01, 14:59, 14:30 UTC. In UTC all three fall on May 10, so
  // 15:01 takes that day and 14:30 is kept as the oldest. In JST they are 00:01 on May 11 and
  // 23:59 and 23:30 on May 10, so the first two fill both days and the third goes.
  const struct {
    const char* label;
    const char* zone;  // null: none given
    std::vector<std::string> rules;
    const char* newest_local;
  } cases[] = {
      {"the appliance's zone",
       nullptr,
       {"daily", "-", "oldest daily"},
       "2023-05-10 Wed 15:01 UTC"},
      {"east of UTC",
       "JST-9",
       {"daily", "daily", "-"},
       "2023-05-11 Thu 00:01 JST"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"preview"};
    args.insert(args.end(), policy.begin(), policy.end());
    // Without this argument the preview has to fall back to the zone of the program's TZ, which is
    // UTC0 here.
    if (c.zone != nullptr) args.push_back(std::string("posixTz=") + c.zone);
    const qumo::test::ProgramResult result = Run(args);
    ASSERT_EQ(result.exit_status, 0) << c.label << ": " << result.err;
    const Json::Value view = Parse(result.out);
    std::vector<std::string> rules;
    for (const Json::Value& snapshot : view["snapshots"]) {
      // Takes the first rule of a snapshot, or "-" when no rule keeps it, so that the positions
      // still line up with the expected list.
      rules.push_back(
          snapshot["rules"].empty() ? "-" : snapshot["rules"][0].asString());
    }
    EXPECT_EQ(rules, c.rules) << c.label;
    EXPECT_EQ(view["snapshots"][0]["local"].asString(), c.newest_local)
        << c.label;
    // The name was given when the snapshot was taken, so it stays the same whatever zone the
    // preview uses.
    EXPECT_EQ(view["snapshots"][0]["name"].asString(), "snap-20230510-150100")
        << c.label;
    EXPECT_EQ(view["zone"].asString(), c.zone ? c.zone : "UTC0") << c.label;
    EXPECT_EQ(view["kept"].asInt(), 2) << c.label;
    EXPECT_TRUE(view["lastRun"].isNull()) << c.label;
  }
  // Three lines of equal length: ten digits, a tab, a name of 20 characters and a line feed make
  // 32 bytes, 96 in all. This shows that the previews above left all three snapshots.
  const std::string before = Snapshots();
  EXPECT_EQ(before.size(),
            3 * std::string("1683730860\tsnap-20230510-150100\n").size());

  // The same view through CGI. Strings are sent as quoted JSON with %-escapes, and the zone must
  // come out decoded. May lies in summer time, so 15:01 UTC is shown as 17:01 CEST.
  const qumo::test::ProgramResult cgi =
      Cgi("preview.cgi",
          "type=%22Share%22&name=%22projects%22&recently=1&hourly=0&daily=0&"
          "weekly=0"
          "&monthly=0&yearly=0&posixTz=%22CET-1CEST%2CM3.5.0%2CM10.5.0%2F3%22");
  ASSERT_EQ(cgi.out.compare(0, strlen(kHeader), kHeader), 0) << cgi.out;
  const Json::Value view = Parse(cgi.out.substr(strlen(kHeader)));
  EXPECT_EQ(view["posixTz"].asString(), "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(view["snapshots"][0]["rules"], Parse(R"(["recently"])"));
  EXPECT_EQ(view["snapshots"][0]["local"].asString(),
            "2023-05-10 Wed 17:01 CEST");
  EXPECT_EQ(view["removed"].asInt(), 2);
  EXPECT_EQ(Snapshots(), before) << "a preview removes nothing";
}

TEST_F(RetentionViewsTest, PreviewRefusesBadRequests) {
  // Query values are read as JSON where they are JSON and as plain text otherwise: name=p is a
  // string and gets as far as the counts, while name=10 is a number and is refused. A kind is
  // matched with its capital letter, so "share" is unknown.
  const struct {
    const char* label;
    std::string query;
    const char* status;
    const char* error;
  } cases[] = {
      {"unknown kind", "type=share&name=p", "400 Bad Request",
       "\"type\" must be"},
      {"name a number", "type=Share&name=10", "400 Bad Request",
       "\"name\" must be a string"},
      {"count missing",
       "type=Share&name=p&recently=1&hourly=1&daily=1&weekly=1&monthly=1",
       "400 Bad Request", "\"yearly\" must be given"},
      {"count a string",
       "type=Share&name=p&recently=a&hourly=1&daily=1&weekly=1&monthly=1&"
       "yearly=1",
       "400 Bad Request", "\"recently\" must be given"},
      {"zone a number",
       "type=Share&name=p&recently=1&hourly=1&daily=1&weekly=1&monthly=1&"
       "yearly=1"
       "&posixTz=5",
       "400 Bad Request", "\"posixTz\" must be a string"},
      {"malformed escape", "type=%zz", "400 Bad Request", "malformed %-escape"},
      {"zone naming a file",
       "type=%22Share%22&name=%22projects%22&recently=1&hourly=1&daily=1&"
       "weekly=1"
       "&monthly=1&yearly=1&posixTz=%22/etc/passwd%22",
       "400 Bad Request",
       "\"posixTz\" must be a zone name of this machine or a POSIX TZ text: "
       "it names a file"},
      {"policy type not a number",
       "type=%22Share%22&name=%22projects%22&recently=1&hourly=1&daily=1&"
       "weekly=1"
       "&monthly=1&yearly=1&policyType=%22one%22",
       "400 Bad Request", "\"policyType\" must be a whole number"},
  };
  for (const auto& c : cases) {
    const qumo::test::ProgramResult result = Cgi("preview.cgi", c.query);
    // As a CGI program it ends with 0 even when it refuses; the refusal is told by the Status line
    // and the JSON body.
    EXPECT_EQ(result.exit_status, 0) << c.label;
    // rfind with position 0 can match only at the start, so a result of 0 means that the output
    // begins with this status.
    EXPECT_EQ(result.out.rfind(std::string("Status: ") + c.status, 0), 0u)
        << c.label << ": " << result.out;
    // The length of an error's head is not fixed here, so the body is found by the blank line and
    // starts 4 bytes after it.
    const size_t body = result.out.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.label;
    EXPECT_NE(
        Parse(result.out.substr(body + 4))["error"].asString().find(c.error),
        std::string::npos)
        << c.label << ": " << result.out;
  }
  // A script name without a view is answered with 404, not with a refusal of its parameters.
  const qumo::test::ProgramResult other = Cgi("clear.cgi", "");
  EXPECT_EQ(other.out.rfind("Status: 404 Not Found", 0), 0u) << other.out;
  // QUMO_FAIL names the library call that is to fail in the child. The request itself is good, so
  // the answer must be 500 and carry the library's error code in its text.
  const qumo::test::ProgramResult failing =
      RunViews({{"SCRIPT_NAME", "/appliance/registry.cgi"},
                {"QUMO_FAIL", "QUMOTargetList"}});
  EXPECT_EQ(failing.out.rfind("Status: 500 Internal Server Error", 0), 0u)
      << failing.out;
  EXPECT_NE(failing.out.find(
                "cannot list the registered targets of kind Share [0x00FF"),
            std::string::npos)
      << failing.out;
  // From the command line the same check ends with exit status 2 and its sentence on standard
  // error. A missing name is reported like one that is no string.
  const qumo::test::ProgramResult line = Run({"preview", "type=Share"});
  EXPECT_EQ(line.exit_status, 2);
  EXPECT_NE(line.err.find("\"name\" must be a string"), std::string::npos)
      << line.err;
}

// The views are served by a program of their own, and only under a web
// server; the tool serves none of them.
TEST_F(RetentionViewsTest, OnlyTheViewsProgramServesTheViews) {
  // An empty GATEWAY_INTERFACE counts as not set. The third case has the variable right, so the
  // argument alone is the reason for the refusal.
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* err_part;
  } refusals[] = {
      {"no GATEWAY_INTERFACE", {}, {}, "GATEWAY_INTERFACE is not set"},
      {"an empty GATEWAY_INTERFACE",
       {},
       {{"GATEWAY_INTERFACE", ""}},
       "GATEWAY_INTERFACE is not set"},
      {"an argument",
       {"registry"},
       {{"GATEWAY_INTERFACE", "CGI/1.1"}},
       "takes no arguments"},
  };
  for (const auto& c : refusals) {
    // RunProgram is called directly, since RunViews would add the variable that two of the cases
    // must do without.
    const qumo::test::ProgramResult result =
        RunProgram(QUMO_VIEWS_PROGRAM, c.args, c.env);
    EXPECT_EQ(result.exit_status, 2) << c.label;
    // Nothing may appear on standard output, not even a CGI head; the reason and the usage line go
    // to standard error.
    EXPECT_EQ(result.out, "") << c.label;
    EXPECT_NE(result.err.find(c.err_part), std::string::npos)
        << c.label << ": " << result.err;
    EXPECT_NE(result.err.find("usage: qumo-views"), std::string::npos)
        << c.label << ": " << result.err;
  }
  // Help is the exception: it needs no GATEWAY_INTERFACE, ends with 0 and goes to standard output.
  const qumo::test::ProgramResult help =
      RunProgram(QUMO_VIEWS_PROGRAM, {"--help"}, {});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("usage: qumo-views\n", 0), 0u) << help.out;

  // With a full CGI environment the tool still acts as a command line program and complains of the
  // missing command.
  const qumo::test::ProgramResult tool =
      Run({}, {{"GATEWAY_INTERFACE", "CGI/1.1"},
               {"SCRIPT_NAME", "/appliance/registry.cgi"}});
  EXPECT_EQ(tool.exit_status, 2);
  EXPECT_EQ(tool.out, "");
  EXPECT_NE(tool.err.find("no command given"), std::string::npos) << tool.err;
}

TEST_F(RetentionViewsTest, SnapshotCommands) {
  // The cases run in order on one state and build on each other: "first" is taken before it is
  // refused as a duplicate, and the snapshot of time 120 is imported before it is removed, then
  // missed. Exit status 2 stands for a wrong command line, 1 for a well-formed command that could
  // not be carried out.
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    int exit_status;
    const char* err;  // a part of standard error; empty: none
  } cases[] = {
      {"take, named",
       {"snapshot", "take", "Share", "media", "--time", "60", "--name",
        "first"},
       "",
       0,
       ""},
      {"take, name taken",
       {"snapshot", "take", "Share", "media", "--name", "first"},
       "",
       1,
       "has a snapshot of that name already"},
      {"take, not registered",
       {"snapshot", "take", "Volume", "v"},
       "",
       1,
       "is not registered"},
      {"take, bad time",
       {"snapshot", "take", "Share", "media", "--time", "soon"},
       "",
       2,
       "--time needs"},
      {"take, unknown option",
       {"snapshot", "take", "Share", "media", "--at", "1"},
       "",
       2,
       "unknown option '--at'"},
      {"import", {"snapshot", "import", "Share", "media"}, "120\n180\n", 0, ""},
      {"import, bad line",
       {"snapshot", "import", "Share", "media", "-"},
       "240\n180\n",
       1,
       "line 2 is not a new EPOCH"},
      {"remove",
       {"snapshot", "remove", "Share", "media", "snap-19700101-000200"},
       "",
       0,
       ""},
      {"remove, none",
       {"snapshot", "remove", "Share", "media", "snap-19700101-000200"},
       "",
       1,
       "has no snapshot"},
      {"unknown action",
       {"snapshot", "copy"},
       "",
       2,
       "unknown snapshot action 'copy'"},
      {"unknown kind",
       {"snapshot", "list", "share", "media"},
       "",
       2,
       "unknown kind 'share'"},
  };
  for (const auto& c : cases) {
    const qumo::test::ProgramResult result = Run(c.args, {}, c.input);
    EXPECT_EQ(result.exit_status, c.exit_status)
        << c.label << ": " << result.err;
    // A command that succeeds must leave standard error empty; for a failing one a part of the
    // message is enough.
    if (*c.err == '\0') {
      EXPECT_EQ(result.err, "") << c.label;
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos)
          << c.label << ": " << result.err;
    }
  }
  // Newest first. 120 was removed, and 240 is absent although its line was good: the refused
  // second line made the whole import void.
  EXPECT_EQ(Run({"snapshot", "list", "Share", "media"}).out,
            "180\tsnap-19700101-000300\n60\tfirst\n");
}

// The preview says what saving will do: with policy type 0 nothing is
// removed now (the marks show what a run of the counts would keep), with
// another type how many the run removes; a policy that keeps nothing
// removes nothing either way.
TEST_F(RetentionViewsTest, PreviewSaysWhatSavingWillDo) {
  // "daily" is left out because each case adds it. "hourly=0" is given here and again as 3 in the
  // last case, where the later value has to win for all three snapshots to be kept.
  const std::string counts =
      "type=%22Share%22&name=%22projects%22&recently=1&hourly=0&weekly=0"
      "&monthly=0&yearly=0";
  // Expected values that may be null, a boolean or a number are held as JSON text, so one table
  // can express them all and Parse turns them into values to compare.
  const struct {
    const char* label;
    const char* query;        // after the counts
    const char* policy_type;  // "null" when not given
    bool empty;
    int kept, removed;
    const char* save_starts_run;
    const char* save_removes;
    std::vector<std::string> states;
    const char* summary;
  } cases[] = {
      {"no type given",
       "&daily=0",
       "null",
       false,
       1,
       2,
       "null",
       "null",
       {"kept", "removed", "removed"},
       "A retention run of this policy keeps 1 snapshot and removes 2."},
      {"type 0",
       "&daily=0&policyType=0",
       "0",
       false,
       1,
       2,
       "false",
       "0",
       {"kept", "removed", "removed"},
       "Saving removes nothing now: policy type 0 starts no retention run. A "
       "run of these counts would keep 1 snapshot and remove 2."},
      {"type 1",
       "&daily=0&policyType=1",
       "1",
       false,
       1,
       2,
       "true",
       "2",
       {"kept", "removed", "removed"},
       "Saving starts a retention run that keeps 1 snapshot and removes 2."},
      {"type 1, nothing to remove",
       "&daily=0&hourly=3&policyType=1",
       "1",
       false,
       3,
       0,
       "true",
       "0",
       {"kept", "kept", "kept"},
       "Saving starts a retention run that keeps 3 snapshots and removes 0."},
  };
  for (const auto& c : cases) {
    const qumo::test::ProgramResult cgi = Cgi("preview.cgi", counts + c.query);
    ASSERT_EQ(cgi.out.compare(0, strlen(kHeader), kHeader), 0) << cgi.out;
    const Json::Value view = Parse(cgi.out.substr(strlen(kHeader)));
    EXPECT_EQ(view["policyType"], Parse(c.policy_type)) << c.label;
    EXPECT_EQ(view["emptyPolicy"].asBool(), c.empty) << c.label;
    EXPECT_EQ(view["kept"].asInt(), c.kept) << c.label;
    EXPECT_EQ(view["removed"].asInt(), c.removed) << c.label;
    // Three answers are possible: null when no policy type was given, false for type 0 and true
    // for type 1. saveRemoves follows the same pattern with null, 0 and the number of snapshots
    // the run removes.
    EXPECT_EQ(view["saveStartsRun"], Parse(c.save_starts_run)) << c.label;
    EXPECT_EQ(view["saveRemoves"], Parse(c.save_removes)) << c.label;
    std::vector<std::string> states;
    // The states come in the order of the view, newest first, so with recently=1 the first is kept
    // and the two older ones are removed.
    for (const Json::Value& snapshot : view["snapshots"]) {
      states.push_back(snapshot["state"].asString());
    }
    EXPECT_EQ(states, c.states) << c.label;
    EXPECT_EQ(view["summary"].asString(), c.summary) << c.label;
  }
}

TEST_F(RetentionViewsTest, PreviewOfAPolicyThatKeepsNothingRemovesNothing) {
  // The negative monthly count must be treated like the zeros beside it and not make the policy
  // count as one that keeps something.
  const std::string nothing =
      "type=%22Share%22&name=%22projects%22&recently=0&hourly=0&daily=0"
      "&weekly=0&monthly=-1&yearly=0";
  // The wording depends on the policy type: without one the text speaks of a run, with type 0 of a
  // save that starts none, and with type 3 of a save that starts a run without effect.
  const struct {
    const char* policy_type;
    const char* summary;
  } cases[] = {
      {"",
       "This policy keeps no snapshot: a retention run of it removes "
       "nothing and logs a warning."},
      {"&policyType=0",
       "Saving removes nothing now: policy type 0 starts no retention run. "
       "These counts keep no snapshot, so a run of them would remove nothing "
       "either."},
      {"&policyType=3",
       "Saving starts a retention run that removes nothing: this policy keeps "
       "no snapshot, and the run logs a warning."},
  };
  for (const auto& c : cases) {
    const qumo::test::ProgramResult cgi =
        Cgi("preview.cgi", nothing + c.policy_type);
    const Json::Value view = Parse(cgi.out.substr(strlen(kHeader)));
    EXPECT_TRUE(view["emptyPolicy"].asBool()) << c.policy_type;
    // All three snapshots count as kept because nothing is removed, although no rule keeps them;
    // that is why the rules of each are checked to be empty below.
    EXPECT_EQ(view["kept"].asInt(), 3) << c.policy_type;
    EXPECT_EQ(view["removed"].asInt(), 0) << c.policy_type;
    EXPECT_EQ(view["summary"].asString(), c.summary) << c.policy_type;
    for (const Json::Value& snapshot : view["snapshots"]) {
      EXPECT_EQ(snapshot["state"].asString(), "kept") << c.policy_type;
      EXPECT_TRUE(snapshot["rules"].empty()) << c.policy_type;
    }
    // Without a policy type there is no statement about saving, so saveRemoves is compared only in
    // the two cases that give one.
    if (*c.policy_type != '\0') {
      EXPECT_EQ(view["saveRemoves"], Parse("0")) << c.policy_type;
    }
  }
}

// A run of the target, then its history: newest first, as the run records
// hold it, and the last of them beside the snapshots it left.
TEST_F(RetentionViewsTest, RunsViewAndTheLastRunOfThePreview) {
  // Only "recently" is given, so a run keeps the two newest of the three snapshots.
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo(
          R"({"prefix":"Share#","name":"projects","policyType":1,"recently":2})"),
      0);
  // The first run removes one snapshot and the second finds nothing to remove. Both must appear in
  // the history.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(QUMORETENTIONRunPolicy("Share#", "projects",
                                     QUMORETAINERShareRetentionTargetGet,
                                     QUMORETAINERShareRetentionTargetDelete, 0),
              0);
  }
  const qumo::test::ProgramResult cgi =
      Cgi("runs.cgi", "type=%22Share%22&name=%22projects%22");
  ASSERT_EQ(cgi.out.compare(0, strlen(kHeader), kHeader), 0) << cgi.out;
  const Json::Value view = Parse(cgi.out.substr(strlen(kHeader)));
  EXPECT_EQ(view["type"].asString(), "Share");
  EXPECT_EQ(view["name"].asString(), "projects");
  ASSERT_EQ(view["runs"].size(), 2u);
  // Only the order of the ids is checked, not their values: the later run has the greater one and
  // comes first.
  EXPECT_GT(view["runs"][0]["id"].asInt64(), view["runs"][1]["id"].asInt64())
      << "newest first";
  // Entry 1 is the older run, the one that removed the snapshot of 14:30; entry 0 is the run after
  // it.
  EXPECT_EQ(view["runs"][1]["removed"].asInt(), 1);
  EXPECT_EQ(view["runs"][0]["removed"].asInt(), 0);
  EXPECT_EQ(view["runs"][0]["outcome"].asString(), "target_present");
  EXPECT_TRUE(view["runs"][0]["logged"].asBool());
  // A registered target that has had no run gives an empty list, not null or an error.
  EXPECT_EQ(Parse(Run({"runs", "type=Share", "name=media"}).out)["runs"],
            Parse("[]"));
  // The counts given here differ from the stored policy, yet lastRun must be the same object as
  // the newest entry of the history, and the preview must see the two snapshots the runs left.
  const Json::Value preview =
      Parse(Run({"preview", "type=Share", "name=projects", "recently=1",
                 "hourly=0", "daily=0", "weekly=0", "monthly=0", "yearly=0"})
                .out);
  EXPECT_EQ(preview["lastRun"], view["runs"][0]);
  EXPECT_EQ(preview["snapshots"].size(), 2u);
}

TEST_F(RetentionViewsTest, ZonesViewListsTheZonesAndChecksATextAsTheStoreDoes) {
  // Without a posixTz the view lists the zones; with one, as further down, it checks that text
  // instead.
  const qumo::test::ProgramResult cgi = Cgi("zones.cgi", "");
  ASSERT_EQ(cgi.out.compare(0, strlen(kHeader), kHeader), 0) << cgi.out;
  const Json::Value view = Parse(cgi.out.substr(strlen(kHeader)));
  EXPECT_GT(view["time"].asInt64(), 0);
  // The list comes from the zone data of the machine, so the test asks for a minimum and not for
  // an exact number.
  ASSERT_GT(view["zones"].size(), 300u);
  bool berlin = false;
  for (const Json::Value& zone : view["zones"]) {
    // One well-known zone is checked in detail. The flag makes the test fail if the loop never
    // meets it.
    if (zone["name"] != "Europe/Berlin") continue;
    berlin = true;
    EXPECT_EQ(zone["posixTz"].asString(), "CET-1CEST,M3.5.0,M10.5.0/3");
    // The offset is that of the moment the test runs: 3600 in winter and 7200 in summer. The text
    // form must agree with whichever it is.
    EXPECT_TRUE(zone["offset"].asInt() == 3600 ||
                zone["offset"].asInt() == 7200);
    EXPECT_EQ(zone["utcOffset"].asString(),
              zone["offset"].asInt() == 3600 ? "+01:00" : "+02:00");
  }
  EXPECT_TRUE(berlin);
  // India keeps one offset all year, so the whole answer can be compared whatever the date: 19800
  // seconds are 5 hours 30 minutes.
  const Json::Value kolkata = Parse(Run({"zones", "posixTz=Asia/Kolkata"}).out);
  EXPECT_EQ(kolkata,
            Parse(R"({"posixTz":"Asia/Kolkata","usable":true,)"
                  R"("offset":19800,"utcOffset":"+05:30","abbrev":"IST"})"));
  // The empty text is usable but names no zone, so the answer has no offset or abbreviation.
  EXPECT_EQ(Parse(Run({"zones", "posixTz="}).out),
            Parse(R"({"posixTz":"","usable":true})"))
      << "empty: the appliance's zone";
}

// The zone check counts local times of the zone into times, the first
// second at or after "from" and the last at or before "to", and says the
// local time at "time": what the console asks instead of counting zones
// itself.
TEST_F(RetentionViewsTest, ZoneCheckCountsLocalTimesOfTheZone) {
  // On 2023-03-26 clocks in Berlin jump from 02:00 to 03:00, so 02:30 does not exist and "from"
  // becomes the jump itself, 1679792400. On 2023-10-29 the hour from 02:00 comes twice, and "to"
  // takes the second 02:30:59, in CET, which is 1698543059. The offset and abbreviation are those
  // at "time".
  const qumo::test::ProgramResult cgi =
      Cgi("zones.cgi",
          "posixTz=%22Europe%2FBerlin%22&from=%222023-03-26%2002%3A30%3A00%22"
          "&to=%222023-10-29%2002%3A30%3A59%22&time=1698543000");
  ASSERT_EQ(cgi.out.compare(0, strlen(kHeader), kHeader), 0) << cgi.out;
  EXPECT_EQ(Parse(cgi.out.substr(strlen(kHeader))),
            Parse(R"({"posixTz":"Europe/Berlin","usable":true,"offset":3600,)"
                  R"("utcOffset":"+01:00","abbrev":"CET","time":1698543000,)"
                  R"("local":"2023-10-29 02:30:00","from":1679792400,)"
                  R"("to":1698543059})"))
      << "02:30 skipped in March starts at the change; 02:30 twice in "
         "October ends with its second minute";
  // The quotes are part of the argument, as the values are JSON strings. Midnight in Tokyo is
  // 15:00 UTC of the day before, hence 1767279600.
  const Json::Value tokyo =
      Parse(Run({"zones", "posixTz=JST-9", "from=\"2026-01-02 00:00:00\"",
                 "to=\"2026-01-02 23:59:59\""})
                .out);
  EXPECT_EQ(tokyo["from"].asInt64(), 1767279600);
  // "to" names the last second that still belongs to the range, so a full day spans 86399 seconds
  // and not 86400.
  EXPECT_EQ(tokyo["to"].asInt64(), 1767279600 + 86399);
  // Each text breaks one rule: a day February lacks, a T in place of the space, missing leading
  // zeros, the year 0, the hour 24, a number for a string, and a string for a number. 253402300800
  // is the first second of the year 10000, one past the range.
  const struct {
    const char* args;
    const char* message;
  } refused[] = {
      {"from=\"2026-02-30 00:00:00\"", "\"from\" must be a local time"},
      {"to=\"2026-01-02T00:00:00\"", "\"to\" must be a local time"},
      {"to=\"2026-1-2 00:00:00\"", "\"to\" must be a local time"},
      {"from=\"0000-01-01 00:00:00\"", "\"from\" must be a local time"},
      {"from=\"2026-01-02 24:00:00\"", "\"from\" must be a local time"},
      {"from=20260102", "\"from\" must be a local time"},
      {"time=\"0\"", "\"time\" must be a whole number"},
      {"time=253402300800", "\"time\" must lie within the years 1 to 9999"},
  };
  for (const auto& c : refused) {
    const qumo::test::ProgramResult result =
        Run({"zones", "posixTz=UTC0", c.args});
    EXPECT_EQ(result.exit_status, 2) << c.args;
    // The message must follow the program's name directly, so it is compared from the start of
    // standard error.
    EXPECT_EQ(result.err.rfind(std::string("qumo-appliance: ") + c.message, 0),
              0u)
        << c.args << ": " << result.err;
  }
  // A local time has no meaning without a zone, and here the program's own TZ is not used in its
  // place.
  EXPECT_EQ(Run({"zones", "from=\"2026-01-02 00:00:00\""}).exit_status, 2)
      << "no zone to count in";
  EXPECT_EQ(Run({"zones", "posixTz=", "time=0"}).exit_status, 2)
      << "the empty text names no zone";
  // A zone that is refused is a result of the check and not a wrong request, so the output is
  // still JSON, with "usable" false, even though "from" could not be counted.
  EXPECT_EQ(Parse(Run({"zones", "posixTz=../x", "from=\"2026-01-02 00:00:00\""})
                      .out)["usable"]
                .asBool(),
            false)
      << "a refused zone is answered as such";
}

// Each run with its time in the appliance's zone, as the log tells of it.
TEST_F(RetentionViewsTest, RunsViewGivesEachRunsLocalTime) {
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo(
          R"({"prefix":"Share#","name":"projects","policyType":1,"recently":2})"),
      0);
  ASSERT_EQ(QUMORETENTIONRunPolicy("Share#", "projects",
                                   QUMORETAINERShareRetentionTargetGet,
                                   QUMORETAINERShareRetentionTargetDelete, 0),
            0);
  // TZ is changed for the view alone. The run was made before by the test process, so the local
  // time is worked out when the view is asked for.
  const Json::Value tokyo = Parse(
      Run({"runs", "type=Share", "name=projects"}, {{"TZ", "JST-9"}}).out);
  ASSERT_EQ(tokyo["runs"].size(), 1u);
  EXPECT_EQ(tokyo["zone"].asString(), "JST-9");
  // The moment of the run is not known in advance, so the expected text is made from the time the
  // view reports, converted by the library for the same zone.
  QUMOLocalTime local = {};
  const time_t when = static_cast<time_t>(tokyo["runs"][0]["time"].asInt64());
  ASSERT_EQ(QUMOZoneLocalTimes("JST-9", &when, 1, &local), 0);
  // " HH:MM JST" and its end mark need 11 bytes, so 16 are enough.
  char expected[16];
  snprintf(expected, sizeof(expected), " %02d:%02d JST", local.hour,
           local.minute);
  const std::string shown = tokyo["runs"][0]["local"].asString();
  EXPECT_NE(shown.find(expected), std::string::npos) << shown;
  // The request is well formed and the environment is what cannot be used, hence exit status 1 and
  // not 2. The view gives an error here and does not fall back to UTC.
  const qumo::test::ProgramResult unusable =
      Run({"runs", "type=Share", "name=projects"}, {{"TZ", "../x"}});
  EXPECT_EQ(unusable.exit_status, 1);
  EXPECT_NE(
      unusable.err.find("the appliance's time zone \"../x\" cannot be used"),
      std::string::npos)
      << unusable.err;
}

// Every text the store refuses, the preview refuses with the same
// sentence, which the zone check gives too; every text one takes, the
// others take.
TEST_F(RetentionViewsTest, PreviewAndStoreRefuseTheSameZoneTexts) {
  // A complete and valid policy, so that a refusal of the preview can only come from the zone
  // added to it.
  const char* kPolicy[] = {"preview",    "type=Share", "name=projects",
                           "recently=1", "hourly=0",   "daily=0",
                           "weekly=0",   "monthly=0",  "yearly=0"};
  // "CET-1CEST" names a summer time without saying when it begins and is refused; with the two
  // rules added it is taken. The empty text is usable, as in the zones view.
  const struct {
    std::string zone;
    bool usable;
  } cases[] = {
      {"/etc/shadow", false},
      {":/etc/shadow", false},
      {"../..", false},
      {"UTC0\t", false},
      {std::string(300, 'A'), false},
      {"not a zone", false},
      {"Europe/Paris", true},
      {"CET-1CEST", false},
      {"CET-1CEST,M3.5.0,M10.5.0/3", true},
      {"", true},
  };
  for (const auto& c : cases) {
    // The case with 300 letters would flood the failure messages, so labels are cut to 30
    // characters.
    const std::string label = c.zone.substr(0, 30);
    std::vector<std::string> args(std::begin(kPolicy), std::end(kPolicy));
    args.push_back("posixTz=" + c.zone);
    const qumo::test::ProgramResult preview = Run(args);
    const qumo::test::ProgramResult check = Run({"zones", "posixTz=" + c.zone});
    const Json::Value checked = Parse(check.out);
    EXPECT_EQ(checked["usable"].asBool(), c.usable) << label;
    // The record is built with the JSON library so that characters such as the tab are escaped.
    // What gets refused is then the zone and not malformed JSON.
    Json::Value record;
    record["prefix"] = "Share#";
    record["name"] = "projects";
    record["posixTz"] = c.zone;
    const int stored = QUMORETENTIONJsonSetPolicyTimezone(
        Json::FastWriter().write(record).c_str());
    if (c.usable) {
      EXPECT_EQ(preview.exit_status, 0) << label << ": " << preview.err;
      EXPECT_EQ(stored, 0) << label;
      // The rest of the loop deals with refusals and would fail for a usable zone.
      continue;
    }
    EXPECT_EQ(preview.exit_status, 2) << label;
    // The zone check's sentence is the reference: its opening is checked once, and the preview
    // must then print exactly that sentence after the program's name.
    const std::string sentence = checked["why"].asString();
    EXPECT_EQ(
        sentence.rfind("\"posixTz\" must be a zone name of this machine or a "
                       "POSIX TZ text: ",
                       0),
        0u)
        << label << ": " << sentence;
    EXPECT_EQ(preview.err.rfind("qumo-appliance: " + sentence + "\n", 0), 0u)
        << label << ": " << preview.err;
    EXPECT_EQ(stored, -1) << label;
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_TEXT) << label;
    // A record from an earlier case may be there: when "CET-1CEST" is refused, the store still
    // holds "Europe/Paris". So the test does not ask for an empty store, only that the refused
    // text is not in it.
    char* text = nullptr;
    const int got = QUMORETENTIONJsonGetPolicyTimezone(
        R"({"prefix":"Share#","name":"projects"})", &text);
    if (got == 0) {
      EXPECT_EQ(Parse(text)["posixTz"].asString().find(c.zone),
                std::string::npos)
          << label << ": nothing of it stored";
      free(text);
    }
  }
}

}  // namespace

namespace {

TEST_F(RetentionViewsTest, PreviewRefusesWhatSetRefusesAndTellsAStoredPolicy) {
  const std::string target = "type=%22Share%22&name=%22projects%22";
  // 200 hourly and 57 daily make 257, one above the limit of 256 that applies without a
  // configuration file. "recently" is 1 but is not part of the sum.
  const Json::Value over = Parse(
      Run({"preview", "type=Share", "name=projects", "recently=1", "hourly=200",
           "daily=57", "weekly=0", "monthly=0", "yearly=0", "policyType=1"})
          .out);
  EXPECT_EQ(over["limit"].asInt64(), 256);
  EXPECT_EQ(over["sum"].asInt64(), 257);
  EXPECT_EQ(over["saveRefused"].asString(),
            "Saving is refused: the hourly, daily, weekly, monthly and yearly "
            "counts add up to 257, more than the limit of 256 snapshots of a "
            "shared folder.");
  // A refused save starts nothing, although policy type 1 would otherwise start a run, and the
  // summary leads with the refusal.
  EXPECT_FALSE(over["saveStartsRun"].asBool());
  EXPECT_EQ(over["saveRemoves"].asInt64(), 0);
  EXPECT_EQ(over["summary"].asString().rfind("Saving is refused: ", 0), 0u);
  EXPECT_FALSE(over["policyStored"].asBool()) << "no policy stored yet";

  // One daily less gives 256, exactly the limit, which is still allowed.
  const Json::Value within = Parse(
      Run({"preview", "type=Share", "name=projects", "recently=1", "hourly=200",
           "daily=56", "weekly=0", "monthly=0", "yearly=0", "policyType=1"})
          .out);
  EXPECT_TRUE(within["saveRefused"].isNull());
  EXPECT_TRUE(within["saveStartsRun"].asBool());

  // Stored with type 0, which starts no run. policyStored tells whether a record exists, not
  // whether it takes effect.
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo(
          R"({"prefix":"Share#","name":"projects","policyType":0,"recently":3})"),
      0);
  const qumo::test::ProgramResult stored =
      Cgi("preview.cgi", target +
                             "&recently=1&hourly=0&daily=0&weekly=0&monthly=0"
                             "&yearly=0");
  // The counts in the query are not the stored ones. The view still has to report that the target
  // has a policy.
  EXPECT_TRUE(
      Parse(stored.out.substr(stored.out.find("\r\n\r\n") + 4))["policyStored"]
          .asBool())
      << stored.out;
}

// Run now through the views program: a change, taken only by POST with
// the intent header from a signed-in account, for a registered target.
TEST_F(RetentionViewsTest, RunNowIsAChangeOfASignedInAccount) {
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo(
          R"({"prefix":"Share#","name":"projects","policyType":1,"recently":1})"),
      0);
  const std::string body = "type=%22Share%22&name=%22projects%22";
  // Does not go through RunViews, because the request body has to be passed on standard input with
  // its length in CONTENT_LENGTH.
  const auto post = [this](const std::string& method, const std::string& intent,
                           const std::string& user, const std::string& text) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"SCRIPT_NAME", "/appliance/run.cgi"},
        {"REQUEST_METHOD", method},
        {"CONTENT_LENGTH", std::to_string(text.size())}};
    // An empty intent or user leaves the variable out altogether, as for a request without the
    // header or without a sign-in.
    if (!intent.empty()) env.push_back({"HTTP_X_QUMO_INTENT", intent});
    if (!user.empty()) env.push_back({"REMOTE_USER", user});
    env.insert(env.begin(), {"GATEWAY_INTERFACE", "CGI/1.1"});
    return RunProgram(QUMO_VIEWS_PROGRAM, {}, env, text);
  };
  // Each case departs in one point from the request accepted at the end, so the status shows which
  // check refused it. The 405 must also name POST in an Allow line.
  const struct {
    const char* label;
    const char* method;
    const char* intent;
    const char* user;
    std::string body;
    const char* status;
  } refusals[] = {
      {"a GET", "GET", "change", "admin", body,
       "Status: 405 Method Not Allowed\r\nAllow: POST\r\n"},
      {"no intent", "POST", "", "admin", body, "Status: 403 Forbidden\r\n"},
      {"another intent", "POST", "read", "admin", body,
       "Status: 403 Forbidden\r\n"},
      {"no account", "POST", "change", "", body, "Status: 403 Forbidden\r\n"},
      {"a target not registered", "POST", "change", "admin",
       "type=%22Share%22&name=%22nope%22", "Status: 400 Bad Request\r\n"},
      {"a name that is no string", "POST", "change", "admin",
       "type=%22Share%22&name=5", "Status: 400 Bad Request\r\n"},
      {"a body too large", "POST", "change", "admin",
       body + "&x=" + std::string(5000, 'a'), "Status: 400 Bad Request\r\n"},
  };
  for (const auto& c : refusals) {
    const qumo::test::ProgramResult result =
        post(c.method, c.intent, c.user, c.body);
    EXPECT_EQ(result.out.rfind(c.status, 0), 0u)
        << c.label << ": " << result.out;
  }
  // The history is the proof that the refusals came before any work: a run would have left an
  // entry even if it removed nothing.
  EXPECT_EQ(
      Parse(Run({"runs", "type=Share", "name=projects"}).out)["runs"].size(),
      0u)
      << "no refused request ran";

  const qumo::test::ProgramResult done = post("POST", "change", "admin", body);
  ASSERT_EQ(done.out.rfind(kHeader, 0), 0u) << done.out;
  const Json::Value run = Parse(done.out.substr(strlen(kHeader)))["run"];
  // The record must tell a run asked for through the console from others and hold the account
  // taken from REMOTE_USER.
  EXPECT_EQ(run["started_by"].asString(), "request");
  EXPECT_EQ(run["account"].asString(), "admin");
  // The stored policy has recently=1, so one of the three snapshots stays and two go. All three
  // being there also shows that the refused requests removed none.
  EXPECT_EQ(run["kept"].asInt64(), 1);
  EXPECT_EQ(run["removed"].asInt64(), 2);
  // The answer to the request lists what was removed, unlike the overview, which leaves this list
  // out.
  EXPECT_EQ(run["removed_snapshots"].size(), 2u);
}

TEST_F(RetentionViewsTest, OverviewHoldsEveryTargetWithItsRecords) {
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo(
          R"({"prefix":"Share#","name":"projects","policyType":1,"recently":1})"),
      0);
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyTimezone(
          R"({"prefix":"Share#","name":"projects","posixTz":"Asia/Tokyo"})"),
      0);
  // Taken before any run. The view is not updated by what happens later, so the test asks for a
  // new one after the run.
  const Json::Value view = Parse(Run({"overview"}).out);
  const Json::Value& targets = view["targets"];
  // The positions used below rest on the order of the list: shares before LUNs, and names sorted
  // within a kind, so media, projects and then the LUN.
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0]["name"].asString(), "media");
  EXPECT_FALSE(targets[0]["policyStored"].asBool());
  // A target without a policy is still listed, with null for the policy and "scheduled" false.
  EXPECT_TRUE(targets[0]["policy"].isNull());
  EXPECT_FALSE(targets[0]["scheduled"].asBool());
  const Json::Value& projects = targets[1];
  EXPECT_EQ(projects["name"].asString(), "projects");
  EXPECT_EQ(projects["snapshots"].asInt64(), 3);
  EXPECT_EQ(projects["limit"].asInt64(), 256);
  EXPECT_EQ(projects["policy"]["recently"].asInt64(), 1);
  EXPECT_EQ(projects["posixTz"].asString(), "Asia/Tokyo");
  // The stored policy has type 1, which makes the target a scheduled one.
  EXPECT_TRUE(projects["scheduled"].asBool());
  EXPECT_TRUE(projects["lastRun"].isNull());
  ASSERT_EQ(Run({"retention", "run", "Share", "projects"}).exit_status, 0);
  // The entry is copied out, because the parsed document is a temporary that ends with this
  // statement. The run kept one of three snapshots and removed two.
  const Json::Value ran = Parse(Run({"overview"}).out)["targets"][1]["lastRun"];
  EXPECT_EQ(ran["removed"].asInt64(), 2);
  EXPECT_FALSE(ran.isMember("removed_snapshots"))
      << "the history lists what a run removed";
  EXPECT_EQ(targets[2]["type"].asString(), "Lun");
  // The zone at the top is the appliance's, from TZ, and is not affected by the Asia/Tokyo record
  // of one target.
  EXPECT_EQ(view["timeZone"].asString(), "UTC0");
  // The next run depends on the current time, so only its form is checked: a full hour, told in
  // the appliance's zone.
  EXPECT_NE(view["nextRun"].asString().find(":00 UTC"), std::string::npos)
      << view["nextRun"];
}

}  // namespace
