// Every method of the module through the host program, from the command
// line and as a CGI program, with representative parameters, on the state
// a user would meet: targets, a log of every level, one policy. Under
// valgrind's memcheck (ctest -T memcheck) this is the host program's own
// run, its forked workers and retention runs included.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/appliance_records.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// One run of the host. Command-line cases fill args and leave the last two fields at their
// defaults; CGI cases leave args empty and pass the request in env, with a POST body in input. The
// first test takes answer_start as a prefix of the output, the second as the whole of it.
struct MethodCase {
  const char* name;
  std::vector<std::string> args;
  std::string answer_start;
  Env env = {};
  std::string input = {};
};

// Runs the appliance tool, which the tests use to set up state and to read it back. The exit
// status is left for the caller to check.
qumo::test::ProgramResult RunTool(const std::vector<std::string>& args,
                                  const std::string& input = "") {
  qumo::test::ProgramRun run;
  run.args = {qumo::test::ApplianceTool()};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.input = input;
  return qumo::test::RunProgram(run);
}

qumo::test::ProgramResult RunHost(const MethodCase& c) {
  qumo::test::ProgramRun run;
  run.args = {qumo::test::WebapiProgram(), "--module",
              qumo::test::ModuleFile()};
  run.args.insert(run.args.end(), c.args.begin(), c.args.end());
  run.env = c.env;
  // Keeps values from the test's own environment away from the host. The CGI cases set
  // GATEWAY_INTERFACE again through env, so they count on RunProgram unsetting names before it
  // sets any.
  run.unset_env = {"GATEWAY_INTERFACE", "QUMO_CHILD_STDERR"};
  run.input = c.input;
  return qumo::test::RunProgram(run);
}

// Works on its own copy of the arguments and puts the routing ones first, so a case names only its
// method and parameters.
std::vector<std::string> Log(std::vector<std::string> args) {
  args.insert(args.begin(), {"api=QUMO.DisasterRecovery.Log", "version=1"});
  return args;
}

std::vector<std::string> Retention(std::vector<std::string> args) {
  args.insert(args.begin(),
              {"api=QUMO.DisasterRecovery.Retention", "version=1"});
  return args;
}

// Adds the two variables that the CGI cases have in common; a case passes only what is particular
// to its request.
Env Cgi(const std::string& method, Env more) {
  more.insert(more.begin(),
              {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", method}});
  return more;
}

TEST(WebapiMethodsTest, EveryMethodAnswersFromTheCommandLineAndAsCgi) {
  const qumo::test::ScopedStateRoot root;
  for (const char* kind_name :
       {"Share projects", "Lun lun-db01", "Volume volume1"}) {
    const std::string text = kind_name;
    // Splits at the first blank: "Lun lun-db01" gives the kind Lun and the name lun-db01.
    const size_t blank = text.find(' ');
    ASSERT_EQ(RunTool({"target", "add", text.substr(0, blank),
                       text.substr(blank + 1)})
                  .exit_status,
              0);
  }
  // Tabs separate level, time, user and text. The texts hold brackets, quotes, angle brackets, an
  // ampersand and, in the last line, a tab of their own, and one user name is not ASCII, so the
  // list and both export formats meet characters that need care.
  ASSERT_EQ(
      RunTool({"log", "import", "-"},
              "1\t1700000000\tsystem\tSnapshot of shared folder [projects] "
              "created.\n"
              "2\t1700000600\tadmin\tReplication is 3 hours behind, "
              "\"retrying\".\n"
              "3\t1700001200\tj\xC3\xBCrgen\tRetention run failed, snapshot "
              "<busy> & locked.\n"
              "1\t1700001800\tbackup-svc\tFailover test passed;\tsite B took "
              "over.\n")
          .exit_status,
      0);

  // Values are written as JSON, so texts carry their own quotes. That is why offset=1 is a number,
  // while offset="1" is a text and is answered with error 1001.
  const std::vector<std::string> share = {"type=\"Share\"",
                                          "name=\"projects\""};
  // Takes args by value and returns the extended copy, so share and counts stay unchanged for the
  // next case. Calls nest: the first set gets its method, then type and name, then policyType,
  // recently and the counts.
  const auto with = [](std::vector<std::string> args,
                       const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<std::string> counts = {"hourly=24", "daily=7", "weekly=4",
                                           "monthly=6", "yearly=1"};
  // %22 is a quote, so the type arrives as "Share" with its quotes, as on the command line. Two
  // POST cases send this same body, one with the intent header and one without, and take
  // CONTENT_LENGTH from its size.
  const std::string run_body =
      "api=QUMO.DisasterRecovery.Retention&version=1&method=set&type=%22Share%"
      "22&name=%22projects%22&policyType=2&hourly=1&daily=1&weekly=1&monthly="
      "1&yearly=1";
  // Stops before the value, so that a case can add "{" for an object or "null}" for an answer
  // without data.
  const std::string success = "{\"success\":true,\"data\":";
  // CGI output starts with its headers, so a case with this prefix checks the content type and not
  // the JSON that follows.
  const std::string json = "Content-Type: application/json";
  // The cases run from top to bottom on one state, so their order counts. The default for lun-db01
  // is read while nothing is stored for it, the stored policy of projects is read after its set,
  // and clear comes right before the list that has to start with an error_count of 0. Setting
  // hourly to 300 is over the limit even with every other count at 0.
  const std::vector<MethodCase> cases = {
      {"list", Log({"method=list"}), success + "{"},
      {"list filtered",
       Log({"method=list", "offset=1", "limit=2", "sort_by=\"user\"",
            "sort_dir=\"ASC\"", "keyword=\"snapshot\"", "loglevel=\"1,3\"",
            "datefrom=1600000000", "dateto=1800000000"}),
       success + "{"},
      {"list of odd types",
       Log({"method=list", "offset=1.0", "limit=-7", "sort_by=42"}),
       success + "{"},
      {"list with a text offset", Log({"method=list", "offset=\"1\""}),
       qumo::test::ErrorAnswer(1001)},
      {"list with a text date", Log({"method=list", "datefrom=\"x\""}),
       qumo::test::ErrorAnswer(1001)},
      {"export with an object title", Log({"method=export", "title={}"}),
       qumo::test::ErrorAnswer(1001)},
      {"export CSV",
       Log({"method=export", "exporttype=\"csv\"", "filename=\"dr log\"",
            "title=\"drlog_title\""}),
       "Content-Type: text/csv"},
      {"export HTML",
       Log({"method=export", "filename=\"drlog\"", "keyword=\"\xC3\xBC\""}),
       "Content-Type: application/xxx"},
      {"get of the default",
       Retention({"method=get", "type=\"Lun\"", "name=\"lun-db01\""}),
       success + "{"},
      {"get without a name", Retention({"method=get", "type=\"Share\""}),
       qumo::test::ErrorAnswer(1001)},
      {"set",
       Retention(with(with({"method=set"}, share),
                      with({"policyType=0", "recently=10"}, counts))),
       success + "null}"},
      {"get of the stored", Retention(with({"method=get"}, share)),
       success + "{"},
      {"set with a run",
       Retention(with({"method=set", "type=\"Volume\"", "name=\"volume1\"",
                       "policyType=1"},
                      counts)),
       success + "null}"},
      {"set over the limit",
       Retention(with(with({"method=set"}, share),
                      {"policyType=0", "hourly=300", "daily=0", "weekly=0",
                       "monthly=0", "yearly=0"})),
       qumo::test::ErrorAnswer(1003)},
      {"set of an unknown kind",
       Retention(
           with({"method=set", "type=\"Folder\"", "name=\"x\"", "policyType=0"},
                counts)),
       qumo::test::ErrorAnswer(1001)},
      {"set_timezone",
       Retention(with({"method=set_timezone"},
                      with(share, {"posixTz=\"CET-1CEST,M3.5.0,M10.5.0/3\""}))),
       success + "null}"},
      {"get_timezone", Retention(with({"method=get_timezone"}, share)),
       success + "{"},
      {"clear", Log({"method=clear"}), success + "null}"},
      {"list of the cleared log", Log({"method=list"}),
       success + "{\"error_count\":0"},
      {"unknown method", Log({"method=purge"}), qumo::test::ErrorAnswer(103)},
      {"no routing", {"method=list"}, qumo::test::ErrorAnswer(101)},
      {"unreadable argument", Log({"method=list", "noequals"}),
       qumo::test::ErrorAnswer(108)},
      {"usage", {"--help"}, "usage: qumo-webapi"},
      {"CGI POST of a set with a run",
       {},
       json,
       Cgi("POST", {{"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                    {"CONTENT_LENGTH", std::to_string(run_body.size())},
                    {"HTTP_X_QUMO_INTENT", "change"},
                    {"REMOTE_USER", "carol"}}),
       run_body},
      {"CGI POST of a set without the intent header",
       {},
       "Status: 403 Forbidden",
       Cgi("POST", {{"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                    {"CONTENT_LENGTH", std::to_string(run_body.size())}}),
       run_body},
      {"CGI GET of clear",
       {},
       "Status: 405 Method Not Allowed",
       Cgi("GET", {{"QUERY_STRING",
                    "api=QUMO.DisasterRecovery.Log&version=1&method=clear"}})},
      {"CGI GET of list",
       {},
       json,
       Cgi("GET", {{"QUERY_STRING",
                    "api=QUMO.DisasterRecovery.Log&version=1&method=list&"
                    "limit=1"}})},
      {"CGI GET of export",
       {},
       "Content-Type: text/csv",
       Cgi("GET", {{"QUERY_STRING",
                    "api=QUMO.DisasterRecovery.Log&version=1&method=export&"
                    "exporttype=%22csv%22"}})},
      {"CGI body too large",
       {},
       json,
       Cgi("POST", {{"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                    {"CONTENT_LENGTH", "99999999"}})},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const qumo::test::ProgramResult result = RunHost(c);
    // With position 0, rfind looks only at the start of the output: it returns 0 if the prefix is
    // there and npos otherwise. EXPECT lets the remaining cases run after a mismatch.
    EXPECT_EQ(result.out.rfind(c.answer_start, 0), 0u)
        << result.out.substr(0, 300) << result.err;
  }
  // The runs of both sets with a run were made, as processes of their own.
  EXPECT_EQ(qumo::test::WaitForRetentionRuns(2).size(), 2u);
}

// A text whose JSON escape decodes to a NUL would reach a handler cut
// there (a policy stored as "media\0evil" and run on "media"): the host
// refuses it before any handler runs, from the command line and as CGI.
TEST(WebapiMethodsTest, TextsHoldingANulReachNoHandler) {
  const qumo::test::ScopedStateRoot root;
  ASSERT_EQ(RunTool({"target", "add", "Share", "media"}).exit_status, 0);
  ASSERT_EQ(RunTool({"log", "import", "-"},
                    "1\t1700000000\tsystem\tReplication of [media] done.\n")
                .exit_status,
            0);
  // Taken after the setup and before the first refused call, so that the comparisons at the end
  // show only what those calls changed.
  const std::string dump = RunTool({"log", "dump"}).out;
  const std::string registry = RunTool({"registry"}).out;
  const std::string runs = RunTool({"runs"}).out;
  const std::string refused = qumo::test::ErrorAnswer(108) + "\n";
  const std::vector<MethodCase> cases = {
      {"set",
       Retention({"method=set", "type=\"Share\"", R"(name="media\u0000evil")",
                  "policyType=1", "recently=1", "hourly=1", "daily=1",
                  "weekly=1", "monthly=1", "yearly=1"}),
       refused},
      {"list", Log({"method=list", R"(keyword="Repl\u0000zzz")"}), refused},
      {"export", Log({"method=export", R"(filename="x\u0000y")"}), refused},
      {"CGI export",
       {},
       "Content-Type: application/json; charset=utf-8\r\n\r\n" + refused,
       Cgi("GET", {{"QUERY_STRING",
                    "api=QUMO.DisasterRecovery.Log&version=1&method=export&"
                    "filename=%22x%5Cu0000y%22"}})},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const qumo::test::ProgramResult result = RunHost(c);
    // Compares the whole output, so nothing may come before or after the refusal, not even a
    // download's headers in the export cases.
    EXPECT_EQ(result.out, c.answer_start) << result.err;
    // A refusal is still an answer, so the host ends with status 0 and gives the reason on stderr.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.err.find("holds a NUL character"), std::string::npos)
        << result.err;
  }
  EXPECT_EQ(RunTool({"log", "dump"}).out, dump) << "nothing logged";
  EXPECT_EQ(RunTool({"registry"}).out, registry) << "nothing stored";
  EXPECT_EQ(RunTool({"runs"}).out, runs) << "nothing run";
}

}  // namespace
