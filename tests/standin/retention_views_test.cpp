// The appliance tool's snapshot commands and its read-only views, from the
// command line and as the CGI programs of the console.
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "qumo_appliance.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"

namespace {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

class RetentionViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [kind, name] :
         std::vector<std::pair<int, const char*>>{{QUMO_TARGET_SHARE, "projects"},
                                                  {QUMO_TARGET_SHARE, "media"},
                                                  {QUMO_TARGET_LUN, "lun \"1\""}}) {
      ASSERT_EQ(QUMOTargetAdd(kind, name), 0);
    }
    // 2023-05-10 14:30, 14:59 and 15:01 UTC: one day in UTC, two in JST.
    for (time_t when : {1683729000, 1683730740, 1683730860}) {
      ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "projects", nullptr, when), 0);
    }
  }

  qumo_test::ProgramResult Run(const std::vector<std::string>& args,
                               std::vector<std::pair<std::string, std::string>> env = {},
                               const std::string& input = "") {
    qumo_test::ProgramRun run;
    run.args.push_back(qumo_test::ApplianceTool());
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env = {{"QUMO_ROOT", root_.path()}, {"TZ", "UTC0"}};
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.unset_env = {"GATEWAY_INTERFACE"};
    run.input = input;
    return qumo_test::RunProgram(run);
  }

  // The tool as the web server starts it for |script| with |query|.
  qumo_test::ProgramResult Cgi(const std::string& script,
                               const std::string& query) {
    return Run({}, {{"GATEWAY_INTERFACE", "CGI/1.1"},
                    {"SCRIPT_NAME", "/appliance/" + script},
                    {"QUERY_STRING", query},
                    {"REQUEST_METHOD", "GET"}});
  }

  std::string Snapshots() { return Run({"snapshot", "list", "Share", "projects"}).out; }

  qumo_test::ScopedStateRoot root_;
};

constexpr char kHeader[] =
    "Status: 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n\r\n";

TEST_F(RetentionViewsTest, RegistryHoldsTargetsLimitsAndTheTimeZone) {
  root_.WriteFile("etc/snapshot_limits.conf", "share_snapshot_max=40\n");
  root_.WriteFile("etc.defaults/qumoinfo.conf",
                  "max_snapshot_per_lun=12 snapshots\nmax_snapshots_per_volume=\n");
  const Json::Value expected = Parse(
      R"({"Share":{"limit":40,"targets":["media","projects"]},)"
      R"("Lun":{"limit":12,"targets":["lun \"1\""]},)"
      R"("Volume":{"limit":256,"targets":[]},"timeZone":"JST-9"})");
  const qumo_test::ProgramResult line = Run({"registry"}, {{"TZ", "JST-9"}});
  EXPECT_EQ(line.exit_status, 0) << line.err;
  EXPECT_EQ(Parse(line.out), expected);

  const qumo_test::ProgramResult cgi = Cgi("registry.cgi", "");
  ASSERT_EQ(cgi.out.compare(0, strlen(kHeader), kHeader), 0) << cgi.out;
  Json::Value in_utc = expected;
  in_utc["timeZone"] = "UTC0";
  EXPECT_EQ(Parse(cgi.out.substr(strlen(kHeader))), in_utc);

  root_.WriteFile("etc.defaults/qumoinfo.conf", "max_snapshot_per_lun=many\n");
  EXPECT_EQ(Parse(Run({"registry"}).out)["Lun"]["limit"], 0)
      << "a value without leading digits is the limit 0";
}

TEST_F(RetentionViewsTest, WithoutTzTheTimeZoneIsTheSystemsOrUtc) {
  const qumo_test::ProgramResult result = Run({"registry"}, {{"TZ", ""}});
  const std::string zone = Parse(result.out)["timeZone"].asString();
  EXPECT_FALSE(zone.empty());
  EXPECT_TRUE(zone == "UTC" || access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK) == 0)
      << zone;
}

TEST_F(RetentionViewsTest, PreviewMarksWhatAPolicyKeepsInItsZone) {
  const std::vector<std::string> policy = {
      "type=Share", "name=projects", "recently=0", "hourly=0", "daily=2",
      "weekly=0",   "monthly=0",     "yearly=0"};
  const struct {
    const char* label;
    const char* zone;  // null: none given
    std::vector<std::string> rules;
    const char* newest_local;
  } cases[] = {
      {"the appliance's zone", nullptr, {"daily", "-", "-"}, "2023-05-10 Wed 15:01 UTC"},
      {"east of UTC", "JST-9", {"daily", "daily", "-"}, "2023-05-11 Thu 00:01 JST"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"preview"};
    args.insert(args.end(), policy.begin(), policy.end());
    if (c.zone != nullptr) args.push_back(std::string("posixTz=") + c.zone);
    const qumo_test::ProgramResult result = Run(args);
    ASSERT_EQ(result.exit_status, 0) << c.label << ": " << result.err;
    const Json::Value view = Parse(result.out);
    std::vector<std::string> rules;
    for (const Json::Value& snapshot : view["snapshots"]) {
      rules.push_back(snapshot["rules"].empty() ? "-" : snapshot["rules"][0].asString());
    }
    EXPECT_EQ(rules, c.rules) << c.label;
    EXPECT_EQ(view["snapshots"][0]["local"].asString(), c.newest_local) << c.label;
    EXPECT_EQ(view["snapshots"][0]["name"].asString(), "snap-20230510-150100") << c.label;
    EXPECT_EQ(view["zone"].asString(), c.zone ? c.zone : "UTC0") << c.label;
    EXPECT_EQ(view["kept"].asInt(), c.zone ? 2 : 1) << c.label;
    EXPECT_TRUE(view["lastRun"].isNull()) << c.label;
  }
  const std::string before = Snapshots();
  EXPECT_EQ(before.size(), 3 * std::string("1683730860\tsnap-20230510-150100\n").size());

  const qumo_test::ProgramResult cgi = Cgi(
      "preview.cgi",
      "type=%22Share%22&name=%22projects%22&recently=1&hourly=0&daily=0&weekly=0"
      "&monthly=0&yearly=0&posixTz=%22CET-1CEST%2CM3.5.0%2CM10.5.0%2F3%22");
  ASSERT_EQ(cgi.out.compare(0, strlen(kHeader), kHeader), 0) << cgi.out;
  const Json::Value view = Parse(cgi.out.substr(strlen(kHeader)));
  EXPECT_EQ(view["posixTz"].asString(), "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(view["snapshots"][0]["rules"], Parse(R"(["recently"])"));
  EXPECT_EQ(view["snapshots"][0]["local"].asString(), "2023-05-10 Wed 17:01 CEST");
  EXPECT_EQ(view["removed"].asInt(), 2);
  EXPECT_EQ(Snapshots(), before) << "a preview removes nothing";
}

TEST_F(RetentionViewsTest, PreviewRefusesBadRequests) {
  const struct {
    const char* label;
    std::string query;
    const char* status;
    const char* error;
  } cases[] = {
      {"unknown kind", "type=share&name=p", "400 Bad Request", "\"type\" must be"},
      {"name a number", "type=Share&name=10", "400 Bad Request", "\"name\" must be a string"},
      {"count missing",
       "type=Share&name=p&recently=1&hourly=1&daily=1&weekly=1&monthly=1",
       "400 Bad Request", "\"yearly\" must be given"},
      {"count a string",
       "type=Share&name=p&recently=a&hourly=1&daily=1&weekly=1&monthly=1&yearly=1",
       "400 Bad Request", "\"recently\" must be given"},
      {"zone a number",
       "type=Share&name=p&recently=1&hourly=1&daily=1&weekly=1&monthly=1&yearly=1"
       "&posixTz=5",
       "400 Bad Request", "\"posixTz\" must be a string"},
      {"malformed escape", "type=%zz", "400 Bad Request", "malformed %-escape"},
      {"zone naming a file",
       "type=%22Share%22&name=%22projects%22&recently=1&hourly=1&daily=1&weekly=1"
       "&monthly=1&yearly=1&posixTz=%22/etc/passwd%22",
       "400 Bad Request", "\"posixTz\" must be a POSIX time zone text"},
  };
  for (const auto& c : cases) {
    const qumo_test::ProgramResult result = Cgi("preview.cgi", c.query);
    EXPECT_EQ(result.exit_status, 0) << c.label;
    EXPECT_EQ(result.out.rfind(std::string("Status: ") + c.status, 0), 0u)
        << c.label << ": " << result.out;
    const size_t body = result.out.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.label;
    EXPECT_NE(Parse(result.out.substr(body + 4))["error"].asString().find(c.error),
              std::string::npos)
        << c.label << ": " << result.out;
  }
  const qumo_test::ProgramResult other = Cgi("clear.cgi", "");
  EXPECT_EQ(other.out.rfind("Status: 404 Not Found", 0), 0u) << other.out;
  const qumo_test::ProgramResult failing = Run(
      {}, {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"SCRIPT_NAME", "/appliance/registry.cgi"},
           {"QUMO_FAIL", "QUMOTargetList"}});
  EXPECT_EQ(failing.out.rfind("Status: 500 Internal Server Error", 0), 0u) << failing.out;
  EXPECT_NE(failing.out.find("cannot list the registered targets of kind Share [0x00FF"),
            std::string::npos)
      << failing.out;
  const qumo_test::ProgramResult line = Run({"preview", "type=Share"});
  EXPECT_EQ(line.exit_status, 2);
  EXPECT_NE(line.err.find("\"name\" must be a string"), std::string::npos) << line.err;
}

TEST_F(RetentionViewsTest, SnapshotCommands) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    int exit_status;
    const char* err;  // a part of standard error; empty: none
  } cases[] = {
      {"take, named", {"snapshot", "take", "Share", "media", "--time", "60", "--name", "first"}, "", 0, ""},
      {"take, name taken", {"snapshot", "take", "Share", "media", "--name", "first"}, "", 1,
       "has a snapshot of that name already"},
      {"take, not registered", {"snapshot", "take", "Volume", "v"}, "", 1, "is not registered"},
      {"take, bad time", {"snapshot", "take", "Share", "media", "--time", "soon"}, "", 2, "--time needs"},
      {"take, unknown option", {"snapshot", "take", "Share", "media", "--at", "1"}, "", 2,
       "unknown option '--at'"},
      {"import", {"snapshot", "import", "Share", "media"}, "120\n180\n", 0, ""},
      {"import, bad line", {"snapshot", "import", "Share", "media", "-"}, "240\n180\n", 1,
       "line 2 is not a new EPOCH"},
      {"remove", {"snapshot", "remove", "Share", "media", "snap-19700101-000200"}, "", 0, ""},
      {"remove, none", {"snapshot", "remove", "Share", "media", "snap-19700101-000200"}, "", 1,
       "has no snapshot"},
      {"unknown action", {"snapshot", "copy"}, "", 2, "unknown snapshot action 'copy'"},
      {"unknown kind", {"snapshot", "list", "share", "media"}, "", 2, "unknown kind 'share'"},
  };
  for (const auto& c : cases) {
    const qumo_test::ProgramResult result = Run(c.args, {}, c.input);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.label << ": " << result.err;
    if (*c.err == '\0') {
      EXPECT_EQ(result.err, "") << c.label;
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << c.label << ": " << result.err;
    }
  }
  EXPECT_EQ(Run({"snapshot", "list", "Share", "media"}).out,
            "180\tsnap-19700101-000300\n60\tfirst\n");
}

}  // namespace
