// The host program end to end, with the tests' own plug-in.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/host/json_printer.h"

namespace {

using qumo_test::ProgramResult;
using qumo_test::ProgramRun;
using Env = std::vector<std::pair<std::string, std::string>>;

const char kCgiHeader[] =
    "Content-Type: application/json; charset=utf-8\r\n\r\n";
const char kForm[] = "application/x-www-form-urlencoded";

std::string ErrorLine(int code) {
  return "{\"success\":false,\"error\":{\"code\":" + std::to_string(code) +
         "}}\n";
}

// The host with |args| after the plug-in option; settings that the caller's
// environment might carry are cleared unless |env| gives them.
ProgramResult RunHost(const std::vector<std::string>& args, const Env& env = {},
                      const std::string& input = "",
                      const std::string& module = QUMO_TEST_PLUGIN) {
  ProgramRun run;
  run.args = {qumo_test::WebapiProgram()};
  if (!module.empty()) {
    run.args.push_back("--module");
    run.args.push_back(module);
  }
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.unset_env = {"GATEWAY_INTERFACE", "REQUEST_METHOD",   "QUERY_STRING",
                   "CONTENT_TYPE",      "CONTENT_LENGTH",   "QUMO_WEBAPI_USER",
                   "QUMO_WEBAPI_MODULE", "TEST_PLUGIN_NO_TABLE"};
  run.env = env;
  run.input = input;
  return qumo_test::RunProgram(run);
}

ProgramResult RunCgi(const Env& cgi_env, const std::string& body = "") {
  Env env = {{"GATEWAY_INTERFACE", "CGI/1.1"}};
  env.insert(env.end(), cgi_env.begin(), cgi_env.end());
  return RunHost({}, env, body);
}

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::istringstream stream(text);
  stream >> value;
  return value;
}

TEST(WebapiProgramTest, EchoTypesEachValue) {
  const ProgramResult result =
      RunHost({"api=Test.Echo", "version=1", "method=echo", "limit=10",
               "name=\"10\"", "type=Share", "x=", "u=caf\xC3\xA9",
               "o={\"a\":[true,null]}", "l=[1", "f=a=b"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out,
            "{\"success\":true,\"data\":{\"f\":\"a=b\",\"l\":\"[1\","
            "\"limit\":10,\"name\":\"10\",\"o\":{\"a\":[true,null]},"
            "\"type\":\"Share\",\"u\":\"caf\xC3\xA9\",\"x\":\"\"}}\n");
}

TEST(WebapiProgramTest, AnswersOfTheHandler) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"version 2 of the same method",
       {"api=Test.Echo", "version=2", "method=echo"},
       "{\"success\":true,\"data\":\"version 2\"}\n"},
      {"the handler's own error code",
       {"api=Test.Fail", "version=1", "method=refuse"}, ErrorLine(1234)},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunHost(c.args);
    EXPECT_EQ(result.exit_status, 0) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.label;
  }
}

TEST(WebapiProgramTest, HostErrorCodes) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int code;
    const char* stderr_part;
  };
  const Case cases[] = {
      {"no api", {"version=1", "method=echo"}, 101, "no api"},
      {"no version", {"api=Test.Echo", "method=echo"}, 101, "no version"},
      {"no method", {"api=Test.Echo", "version=1"}, 101, "no method"},
      {"version not an integer",
       {"api=Test.Echo", "version=1.0", "method=echo"}, 101, "\"1.0\""},
      {"no such api", {"api=Test.Nothing", "version=1", "method=echo"}, 102,
       "Test.Nothing"},
      {"no such method", {"api=Test.Echo", "version=1", "method=list"}, 103,
       "list"},
      {"entry without handler",
       {"api=Test.Echo", "version=1", "method=no_handler"}, 103,
       "no_handler"},
      {"version not supported", {"api=Test.Echo", "version=3", "method=echo"},
       104, "version 3"},
      {"handler throws std::exception",
       {"api=Test.Fail", "version=1", "method=throw"}, 105,
       "deliberate test failure"},
      {"handler throws something else",
       {"api=Test.Fail", "version=1", "method=throw_other"}, 105,
       "no std::exception"},
      {"handler gives no answer",
       {"api=Test.Fail", "version=1", "method=silent"}, 106, "no answer"},
      {"argument without equals sign",
       {"api=Test.Echo", "version=1", "method=echo", "oops"}, 108, "oops"},
      {"value not UTF-8",
       {"api=Test.Echo", "version=1", "method=echo", "name=\xFF"}, 108,
       "UTF-8"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunHost(c.args);
    EXPECT_EQ(result.exit_status, 0) << c.label;
    EXPECT_EQ(result.out, ErrorLine(c.code)) << c.label;
    EXPECT_NE(result.err.find(c.stderr_part), std::string::npos)
        << c.label << ": " << result.err;
  }
}

TEST(WebapiProgramTest, UnusableModule) {
  struct Case {
    const char* label;
    std::string module;
    Env env;
    const char* stderr_part;
  };
  const Case cases[] = {
      {"no such file", "/nonexistent/plugin.so", {}, "/nonexistent/plugin.so"},
      {"no table function", QUMO_WEBAPI_HOST_LIBRARY, {}, "GetAPITable"},
      {"no table", QUMO_TEST_PLUGIN, {{"TEST_PLUGIN_NO_TABLE", "1"}},
       "no method table"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunHost(
        {"api=Test.Echo", "version=1", "method=echo"}, c.env, "", c.module);
    EXPECT_EQ(result.exit_status, 0) << c.label;
    EXPECT_EQ(result.out, ErrorLine(107)) << c.label;
    EXPECT_NE(result.err.find(c.stderr_part), std::string::npos)
        << c.label << ": " << result.err;
  }
}

TEST(WebapiProgramTest, ModuleFromTheEnvironment) {
  const ProgramResult result =
      RunHost({"api=Test.Echo", "version=2", "method=echo"},
              {{"QUMO_WEBAPI_MODULE", QUMO_TEST_PLUGIN}}, "", "");
  EXPECT_EQ(result.out, "{\"success\":true,\"data\":\"version 2\"}\n")
      << result.err;
}

TEST(WebapiProgramTest, UsageErrorsWriteNoAnswer) {
  const std::vector<std::string> cases[] = {{"--module"}, {"--verbose"}};
  for (const auto& args : cases) {
    const ProgramResult result = RunHost(args, {}, "", "");
    EXPECT_EQ(result.exit_status, 2) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
    EXPECT_NE(result.err.find("usage: qumo-webapi"), std::string::npos)
        << args[0] << ": " << result.err;
  }
}

TEST(WebapiProgramTest, SyslogLinesAppearOnStandardError) {
  const ProgramResult result =
      RunHost({"api=Test.Echo", "version=1", "method=echo"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.err.find("qumo-webapi["), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("test plug-in: echo called"), std::string::npos)
      << result.err;
}

// Under a web server standard error becomes a log file, one line per entry.
TEST(WebapiProgramTest, RequestTextsCannotBreakAStandardErrorLine) {
  const std::string forged = "qumo-webapi[1]: forged";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    Env env;
    const char* escaped;
  };
  const Case cases[] = {
      {"argument", {"api=Test.Echo", "version=1", "method=echo",
                    "oops\n" + forged}, {}, "oops#012qumo-webapi[1]"},
      {"CGI api name",
       {},
       {{"GATEWAY_INTERFACE", "CGI/1.1"},
        {"QUERY_STRING",
         "api=No%0D%0Aqumo-webapi[1]:+forged&version=1&method=echo"}},
       "No#015#012qumo-webapi[1]"},
      {"usage error", {"--opt\t\n" + forged}, {}, "--opt#011#012qumo"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunHost(c.args, c.env);
    EXPECT_NE(result.err.find(c.escaped), std::string::npos)
        << c.label << ": " << result.err;
    EXPECT_EQ(result.err.find("\n" + forged), std::string::npos)
        << c.label << ": " << result.err;
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << c.label;
  }
}

TEST(WebapiProgramTest, ExportOutputIsTheHandlersBytesOnly) {
  const std::string download =
      "Content-Type: text/plain\r\n\r\nfrom streams|from stdio";
  const ProgramResult cli =
      RunHost({"api=Test.Export", "version=1", "method=download"});
  EXPECT_EQ(cli.exit_status, 0) << cli.err;
  EXPECT_EQ(cli.out, download);
  const ProgramResult cgi = RunCgi(
      {{"QUERY_STRING", "api=Test.Export&version=1&method=download"}});
  EXPECT_EQ(cgi.exit_status, 0) << cgi.err;
  EXPECT_EQ(cgi.out, download);
}

TEST(WebapiProgramTest, ExceptionAfterTheHandlerTookOverTheOutput) {
  const ProgramResult result =
      RunHost({"api=Test.Export", "version=1", "method=broken"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "partial");
  EXPECT_NE(result.err.find("download broke off"), std::string::npos)
      << result.err;
}

TEST(WebapiProgramTest, CgiRequests) {
  struct Case {
    const char* label;
    Env env;
    std::string body;
    std::string json;
  };
  const Case cases[] = {
      {"GET",
       {{"REQUEST_METHOD", "GET"},
        {"QUERY_STRING",
         "api=Test.Echo&version=1&method=echo&n=10&s=%22a+b%22&t=a+b%2Bc"}},
       "",
       "{\"success\":true,\"data\":{\"n\":10,\"s\":\"a b\",\"t\":\"a b+c\"}}"},
      {"POST with charset, body after query",
       {{"REQUEST_METHOD", "POST"},
        {"QUERY_STRING", "api=Test.Echo&version=1&k=query"},
        {"CONTENT_TYPE", std::string(kForm) + "; charset=UTF-8"},
        {"CONTENT_LENGTH", "21"}},
       "method=echo&k=%5B1%5D",
       "{\"success\":true,\"data\":{\"k\":[1]}}"},
      {"POST without body",
       {{"REQUEST_METHOD", "POST"},
        {"QUERY_STRING", "api=Test.Echo&version=2&method=echo"}},
       "", "{\"success\":true,\"data\":\"version 2\"}"},
      {"routing error", {{"QUERY_STRING", "api=Test.Echo&method=echo"}}, "",
       "{\"success\":false,\"error\":{\"code\":101}}"},
      {"malformed escape",
       {{"QUERY_STRING", "api=Test.Echo&version=1&method=echo&a=%G0"}}, "",
       "{\"success\":false,\"error\":{\"code\":108}}"},
      {"NUL in a query value",
       {{"QUERY_STRING", "api=Test.Echo&version=1&method=echo&keyword=ab%00cd"}},
       "", "{\"success\":false,\"error\":{\"code\":108}}"},
      {"NUL in a body name",
       {{"REQUEST_METHOD", "POST"},
        {"QUERY_STRING", "api=Test.Echo&version=1&method=echo"},
        {"CONTENT_TYPE", kForm},
        {"CONTENT_LENGTH", "11"}},
       "key%00word=", "{\"success\":false,\"error\":{\"code\":108}}"},
      {"body shorter than its length",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", kForm},
        {"CONTENT_LENGTH", "100"}},
       "api=x", "{\"success\":false,\"error\":{\"code\":108}}"},
      {"body not form-encoded",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "application/json"},
        {"CONTENT_LENGTH", "2"}},
       "{}", "{\"success\":false,\"error\":{\"code\":108}}"},
      {"body too large",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", kForm},
        {"CONTENT_LENGTH", "2000000"}},
       "", "{\"success\":false,\"error\":{\"code\":109}}"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunCgi(c.env, c.body);
    EXPECT_EQ(result.exit_status, 0) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, kCgiHeader + c.json + "\n") << c.label;
  }
}

TEST(WebapiProgramTest, CgiIgnoresCommandLineParameters) {
  const ProgramResult result = RunHost(
      {"api=Test.Echo", "version=2", "method=echo", "word"},
      {{"GATEWAY_INTERFACE", "CGI/1.1"},
       {"QUERY_STRING", "api=Test.Echo&version=1&method=echo&a=1"}});
  EXPECT_EQ(result.out,
            std::string(kCgiHeader) + "{\"success\":true,\"data\":{\"a\":1}}\n");
}


Json::Value HandlerIds(const Env& env = {}) {
  const ProgramResult result =
      RunHost({"api=Test.Echo", "version=1", "method=whoami"}, env);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return ParseJson(result.out)["data"];
}

// Root stays only in the saved ids, for the privileged section to raise.
TEST(WebapiProgramTest, HandlerRunsAsTheServiceAccountWithRootOnlySaved) {
  if (geteuid() != 0) GTEST_SKIP() << "lowering the ids needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const Json::Value ids = HandlerIds();
  EXPECT_EQ(ids["euid"].asUInt(), nobody->pw_uid);
  EXPECT_EQ(ids["egid"].asUInt(), nobody->pw_gid);
  EXPECT_EQ(ids["ruid"].asUInt(), nobody->pw_uid);
  EXPECT_EQ(ids["suid"].asUInt(), 0u);
  EXPECT_EQ(ids["rgid"].asUInt(), nobody->pw_gid);
  EXPECT_EQ(ids["sgid"].asUInt(), 0u);
  ASSERT_EQ(ids["groups"].size(), 1u) << ids["groups"];
  EXPECT_EQ(ids["groups"][0].asUInt(), nobody->pw_gid);
}

TEST(WebapiProgramTest, RefusesToServeWhenTheIdsCannotBeLowered) {
  if (geteuid() != 0) GTEST_SKIP() << "lowering the ids needs root";
  struct Case {
    const char* account;
    const char* stderr_part;
  };
  const Case cases[] = {{"no-such-account", "no account named"},
                        {"root", "is root"}};
  for (const Case& c : cases) {
    const ProgramResult result =
        RunHost({"api=Test.Echo", "version=1", "method=whoami"},
                {{"QUMO_WEBAPI_USER", c.account}});
    EXPECT_EQ(result.exit_status, 1) << c.account;
    EXPECT_EQ(result.out, "") << c.account;
    EXPECT_NE(result.err.find(c.stderr_part), std::string::npos)
        << c.account << ": " << result.err;
  }
}

TEST(WebapiProgramTest, LoadsAPluginOnlyRootCanReachBeforeLoweringTheIds) {
  if (geteuid() != 0) GTEST_SKIP() << "lowering the ids needs root";
  namespace fs = std::filesystem;
  char dir_template[] = "/tmp/qumo-closed-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path closed = dir_template;  // mode 0700: nobody cannot enter
  const fs::path plugin = closed / "plugin.so";
  fs::copy_file(QUMO_TEST_PLUGIN, plugin);
  const ProgramResult result = RunHost(
      {"api=Test.Echo", "version=1", "method=whoami"}, {}, "", plugin.string());
  fs::remove_all(closed);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(ParseJson(result.out)["data"]["euid"].asUInt(), nobody->pw_uid)
      << result.out;
}

TEST(WebapiProgramTest, WithoutModuleOptionLoadsThePluginBesideTheProgram) {
  // An unknown method of the module's api: the table was found and read.
  const ProgramResult result = RunHost(
      {"api=QUMO.DisasterRecovery.Log", "version=1", "method=no_such"}, {}, "",
      "");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, ErrorLine(103)) << result.err;
}

TEST(WebapiProgramTest, WithoutRootTheIdsStayAsTheyAre) {
  if (geteuid() == 0) GTEST_SKIP() << "runs only without root";
  const Json::Value ids = HandlerIds({{"QUMO_WEBAPI_USER", "no-such-account"}});
  EXPECT_EQ(ids["euid"].asUInt(), geteuid());
  EXPECT_EQ(ids["egid"].asUInt(), getegid());
}

}  // namespace
