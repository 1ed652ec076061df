// The host program end to end, with the tests' own plug-in.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <pwd.h>
#include <sched.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/json_printer.h"
#include "tests/support/child_report.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"

namespace {

using qumo::test::ProgramResult;
using qumo::test::ProgramRun;
using Env = std::vector<std::pair<std::string, std::string>>;

// Ends with the blank line that closes the header block, so the JSON answer follows it directly.
// Tests compare the whole standard output with this text plus the answer, which also fails on an
// extra or missing header.
const char kCgiHeader[] =
    "Content-Type: application/json; charset=utf-8\r\n\r\n";
const char kForm[] = "application/x-www-form-urlencoded";

// The compact form has to match the host's output byte for byte, trailing newline included:
// ErrorLine(107) is {"success":false,"error":{"code":107}} and a line feed. Comparing standard
// output with it for equality also shows that nothing else was printed there.
std::string ErrorLine(int code) {
  return "{\"success\":false,\"error\":{\"code\":" + std::to_string(code) +
         "}}\n";
}

// The host with |args| after the plug-in option; settings that the caller's
// environment might carry are cleared unless |env| gives them.
// The host keeps a download's temporary file in the state root's tmp/,
// and its turns in run/.
const qumo::test::ScopedStateRoot& TestStateRoot() {
  // A function-local static is built at the first call and destroyed when the process exits, so
  // the tests share one root, and turn files made by one run are still there for the next.
  static const qumo::test::ScopedStateRoot root;
  return root;
}

// An empty |module| leaves the --module option out altogether. The host must then find its plug-in
// through QUMO_WEBAPI_MODULE or beside the program, which is how the tests of those two ways call
// it.
ProgramResult RunHost(const std::vector<std::string>& args, const Env& env = {},
                      const std::string& input = "",
                      const std::string& module = QUMO_TEST_PLUGIN) {
  // The returned reference is dropped on purpose: the call is here so that the state root exists
  // before the host starts.
  TestStateRoot();
  ProgramRun run;
  run.args = {qumo::test::WebapiProgram()};
  if (!module.empty()) {
    run.args.push_back("--module");
    run.args.push_back(module);
  }
  run.args.insert(run.args.end(), args.begin(), args.end());
  // GATEWAY_INTERFACE is what puts the host into CGI mode, so a leftover value would turn a
  // command-line test into a CGI one. A setting that changes the host's answers belongs in this
  // list, or results depend on the shell that started the tests.
  run.unset_env = {"GATEWAY_INTERFACE",
                   "REQUEST_METHOD",
                   "QUERY_STRING",
                   "CONTENT_TYPE",
                   "CONTENT_LENGTH",
                   "QUMO_WEBAPI_USER",
                   "QUMO_WEBAPI_MODULE",
                   "TEST_PLUGIN_NO_TABLE",
                   "REMOTE_USER",
                   "HTTP_X_QUMO_INTENT",
                   "QUMO_ACTING_USER",
                   "QUMO_WEBAPI_MAX_QUERIES",
                   "QUMO_WEBAPI_QUEUE_WAIT_MS"};
  run.env = env;
  run.input = input;
  return qumo::test::RunProgram(run);
}

// A CGI request, by GET unless |cgi_env| says otherwise.
ProgramResult RunCgi(const Env& cgi_env, const std::string& body = "") {
  // The defaults come first and the caller's pairs are appended, so a POST case holds
  // REQUEST_METHOD twice, GET and then POST. The override rests on the later pair winning when the
  // environment is set.
  Env env = {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}};
  env.insert(env.end(), cgi_env.begin(), cgi_env.end());
  // No arguments are passed: under CGI the parameters have to come from QUERY_STRING and the body.
  return RunHost({}, env, body);
}

// The stream operator of jsoncpp throws on text that is not JSON, so a malformed answer fails the
// calling test with the parser's message instead of turning into a null value.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::istringstream stream(text);
  stream >> value;
  return value;
}

// A value that parses as JSON keeps its type and any other stays text: 10 is a number, "10" in
// quotes a string, Share and the unfinished [1 plain strings, and an empty value an empty string.
// The argument f=a=b is split at its first equals sign. The expected members are in alphabetical
// order, not in that of the arguments, and api, version and method are not among them.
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

// Both answers leave exit status 0: an error code that the handler chose is still a delivered
// answer, and a caller learns of it from the JSON. The first case differs from the echo above in
// its version alone, which shows that the version selects the handler.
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
       {"api=Test.Fail", "version=1", "method=refuse"},
       ErrorLine(1234)},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunHost(c.args);
    EXPECT_EQ(result.exit_status, 0) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.label;
  }
}

// The client gets the bare code, while the detail goes to standard error, so each case checks
// both. The codes follow the step that failed: 101 for a missing or unreadable routing parameter,
// 102 for the api, 103 for the method, 104 for the version. That is why version=1.0 gives 101 and
// version=3 gives 104.
TEST(WebapiProgramTest, HostErrorCodes) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int code;
    // A fragment that must occur somewhere in standard error, mostly the offending name or value,
    // so the rest of the wording can change without breaking the test.
    const char* stderr_part;
  };
  const Case cases[] = {
      {"no api", {"version=1", "method=echo"}, 101, "no api"},
      {"no version", {"api=Test.Echo", "method=echo"}, 101, "no version"},
      {"no method", {"api=Test.Echo", "version=1"}, 101, "no method"},
      {"version not an integer",
       {"api=Test.Echo", "version=1.0", "method=echo"},
       101,
       "\"1.0\""},
      {"no such api",
       {"api=Test.Nothing", "version=1", "method=echo"},
       102,
       "Test.Nothing"},
      {"no such method",
       {"api=Test.Echo", "version=1", "method=list"},
       103,
       "list"},
      {"entry without handler",
       {"api=Test.Echo", "version=1", "method=no_handler"},
       103,
       "no_handler"},
      {"version not supported",
       {"api=Test.Echo", "version=3", "method=echo"},
       104,
       "version 3"},
      {"handler throws std::exception",
       {"api=Test.Fail", "version=1", "method=throw"},
       105,
       "deliberate test failure"},
      {"handler throws something else",
       {"api=Test.Fail", "version=1", "method=throw_other"},
       105,
       "no std::exception"},
      {"handler gives no answer",
       {"api=Test.Fail", "version=1", "method=silent"},
       106,
       "no answer"},
      {"argument without equals sign",
       {"api=Test.Echo", "version=1", "method=echo", "oops"},
       108,
       "oops"},
      {"value not UTF-8",
       {"api=Test.Echo", "version=1", "method=echo", "name=\xFF"},
       108,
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

// The cases fail at successive steps of loading: opening the library, finding GetAPITable in it,
// and getting a table from that function. The host's own library serves for the second because it
// can be opened but lacks the function. The client sees 107 for each of them, so standard error is
// what tells them apart.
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
      {"no table",
       QUMO_TEST_PLUGIN,
       {{"TEST_PLUGIN_NO_TABLE", "1"}},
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

// The host learns every method's rules from the plug-in's description, so
// a plug-in whose description is missing, unreadable or incomplete is not
// served at all, a change by GET included.
TEST(WebapiProgramTest, APluginWithoutAUsableDescriptionIsNotServed) {
  namespace fs = std::filesystem;
  // A writable array and not a string literal, because mkdtemp replaces the six X characters in
  // place.
  char dir_template[] = "/tmp/qumo-description-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  // The plug-in is copied so that its description can be spoiled without touching the built one.
  // The two must share a directory and a base name: plugin.so is described by plugin.json.
  const fs::path plugin = dir / "plugin.so";
  const fs::path description = dir / "plugin.json";
  fs::copy_file(QUMO_TEST_PLUGIN, plugin);
  std::ifstream in(QUMO_TEST_PLUGIN_DESCRIPTION);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string whole((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  std::string without_write = whole;
  const size_t write = without_write.find("\"write\":");
  ASSERT_NE(write, std::string::npos);
  // Replacing just the opening quote turns "write": into "x_write":, so the text is still valid
  // JSON with the same structure but no longer describes write. The case therefore tests the
  // comparison with the method table and not the parser.
  without_write.replace(write, 1, "\"x_");
  struct Case {
    const char* label;
    std::function<void()> make;  // makes plugin.json
    const char* stderr_part;
  };
  // Builds a maker that writes |content|. The inner lambda copies the text because the parameter
  // is gone by the time the maker runs, but refers to |description|, which outlives the cases. The
  // temporary stream closes at the end of its statement, so the file is complete before the host
  // starts.
  const auto text = [&](const std::string& content) {
    return [&description, content] { std::ofstream(description) << content; };
  };
  const Case cases[] = {
      {"no description", [] {}, "cannot open the plug-in's description"},
      {"a directory", [&] { fs::create_directory(description); },
       "cannot read the plug-in's description"},
      {"not JSON", text("{\"apis\":"), "is not JSON"},
      {"a change by GET",
       text(R"({"apis": {"Test.Echo": {"echo": )"
            R"({"verbs": ["GET"], "changes": true, "bounded": false}}}})"),
       "only verb must be POST"},
      {"a method of the table left out", text(without_write),
       "has no method write of api Test.Store"},
  };
  for (const Case& c : cases) {
    // The case before may have left a file or a directory under this name. remove_all takes either
    // and accepts a missing path, as at the first case, so every maker starts with nothing there.
    fs::remove_all(description);
    c.make();
    // The empty string stands for a run from the command line, which gets no CGI variables at all.
    for (const std::string http_method : {"", "GET"}) {
      Env env = {{"QUMO_WEBAPI_MODULE", plugin.string()}};
      if (!http_method.empty()) {
        env.insert(env.end(),
                   {{"GATEWAY_INTERFACE", "CGI/1.1"},
                    {"REQUEST_METHOD", http_method},
                    {"QUERY_STRING", "api=Test.Store&version=1&method=write"}});
      }
      // The arguments name the same call as the query string, so both ways ask for Test.Store's
      // write. With a usable description the GET would be refused with 405 and code 111; getting
      // 107 shows that the description is checked before the request.
      const ProgramResult result =
          RunHost({"api=Test.Store", "version=1", "method=write"}, env, "", "");
      EXPECT_EQ(result.exit_status, 0) << c.label;
      // A command-line answer carries no header block, so the expected text starts with the JSON
      // there.
      EXPECT_EQ(result.out,
                (http_method.empty() ? "" : kCgiHeader) + ErrorLine(107))
          << c.label << " " << http_method;
      EXPECT_NE(result.err.find(c.stderr_part), std::string::npos)
          << c.label << ": " << result.err;
      EXPECT_NE(result.err.find(description.string()), std::string::npos)
          << c.label << ": " << result.err;
    }
  }
  fs::remove_all(dir);
}

// The empty module argument keeps RunHost from adding --module, which leaves the environment
// variable as the source of the plug-in.
TEST(WebapiProgramTest, ModuleFromTheEnvironment) {
  const ProgramResult result =
      RunHost({"api=Test.Echo", "version=2", "method=echo"},
              {{"QUMO_WEBAPI_MODULE", QUMO_TEST_PLUGIN}}, "", "");
  EXPECT_EQ(result.out, "{\"success\":true,\"data\":\"version 2\"}\n")
      << result.err;
}

// A bad option is the caller's mistake and not a request, so it gives status 2 and an empty
// standard output, unlike a request error, which is answered in JSON with status 0. RunHost's own
// --module is left out so that the one under test really lacks its value.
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

// The bracket after the program name is the start of the process id in a syslog tag. The second
// text comes from the plug-in, so lines logged by a handler take the same path as the host's own.
TEST(WebapiProgramTest, SyslogLinesAppearOnStandardError) {
  const ProgramResult result =
      RunHost({"api=Test.Echo", "version=1", "method=echo"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.err.find("qumo-webapi["), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("test plug-in: echo called"), std::string::npos)
      << result.err;
}

// In a mount namespace of its own, with a fresh /dev that holds only
// /dev/null and a datagram socket at /dev/log: runs an echo request to its
// end, then reads what the socket received. "cannot ..." when the namespace
// cannot be set up.
std::string EchoLinesAtTheSystemLog() {
  // The order matters. The new namespace must exist first, and its mounts must be made private
  // before the tmpfs covers /dev, or the mount could propagate to the rest of the system. The
  // chain stops at the first failure, so errno still belongs to it when the message is built.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("qumo-test-dev", "/dev", "tmpfs", 0, "mode=0755") != 0 ||
      mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0) {
    return std::string("cannot make a /dev of its own: ") + strerror(errno);
  }
  const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "/dev/log");
  // The socket has to be bound before the host runs, because it queues the datagrams until they
  // are read below. The mode bind gives it depends on the umask; 0666 lets the host write to it
  // even after it has given up root.
  if (log < 0 ||
      bind(log, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
          0 ||
      chmod("/dev/log", 0666) != 0) {
    return std::string("cannot listen on /dev/log: ") + strerror(errno);
  }
  const ProgramResult result =
      RunHost({"api=Test.Echo", "version=1", "method=echo"});
  if (result.exit_status != 0) return "cannot serve the echo: " + result.err;
  std::string received;
  char datagram[4096];
  ssize_t length;
  // The host has ended by now, so what it logged is already queued. MSG_DONTWAIT makes recv fail
  // on an empty queue instead of blocking for ever, which ends the loop. The appended newline
  // marks where each datagram ended.
  while ((length = recv(log, datagram, sizeof(datagram), MSG_DONTWAIT)) > 0) {
    received.append(datagram, static_cast<size_t>(length)).append("\n");
  }
  return received;
}

// The lines go to the system log as well whenever it is there.
TEST(WebapiProgramTest, SyslogLinesReachTheSystemLogWhenItListens) {
  // The skip returns from the test, so nothing below it runs without root.
  if (geteuid() != 0) GTEST_SKIP() << "a /dev of its own needs root";
  // Made in the test process before the child starts, so that the child's RunHost finds the root
  // existing and does not create one of its own.
  TestStateRoot();
  // A child process keeps the new mount namespace to itself: once unshare has run, the process
  // would go on seeing the nearly empty /dev in later tests.
  const std::string received = qumo::test::ReportFromChild([] {
    // Turns an exception into one of the "cannot ..." reports, so that its reason reaches the
    // assertion below.
    try {
      return EchoLinesAtTheSystemLog();
    } catch (const std::exception& e) {
      return std::string("cannot run the host: ") + e.what();
    }
  });
  ASSERT_NE(received, "child failed");
  // Searching backwards from position 0 can match at the very start alone, which makes this a test
  // for the prefix.
  ASSERT_EQ(received.rfind("cannot ", 0), std::string::npos) << received;
  EXPECT_NE(received.find("qumo-webapi["), std::string::npos) << received;
  // The newline is the one added per datagram, so the match also shows that the handler's text
  // ends its message.
  EXPECT_NE(received.find("]: test plug-in: echo called\n"), std::string::npos)
      << received;
}

// Under a web server standard error becomes a log file, one line per entry.
TEST(WebapiProgramTest, RequestTextsCannotBreakAStandardErrorLine) {
  // Looks like the start of a genuine log entry. If a line break in front of it reached standard
  // error unchanged, a reader of the log could not tell it from a line of the host.
  const std::string forged = "qumo-webapi[1]: forged";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    Env env;
    const char* escaped;
  };
  // Control characters are expected as a # and three octal digits: tab is #011, line feed #012,
  // carriage return #015. In the CGI case %0D%0A is decoded first and gives #015#012, which shows
  // that the escaping applies to the decoded name. The usage error covers text that is printed
  // before any request is served.
  const Case cases[] = {
      {"argument",
       {"api=Test.Echo", "version=1", "method=echo", "oops\n" + forged},
       {},
       "oops#012qumo-webapi[1]"},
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
    // The forged text may occur within a line, just not at the start of one.
    EXPECT_EQ(result.err.find("\n" + forged), std::string::npos)
        << c.label << ": " << result.err;
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << c.label;
  }
}

// Test.Export's downloads are written under CGI to a spool of their own;
// Test.BoundedExport's, the same handlers, into their worker's answer file.
const char* const kExportApis[] = {"Test.Export", "Test.BoundedExport"};

// The names go into the query as they are, without percent-encoding, so pass ones that need none.
ProgramResult RunExportCgi(const std::string& api, const std::string& method) {
  return RunCgi(
      {{"QUERY_STRING", "api=" + api + "&version=1&method=" + method}});
}

// From the command line the download is the handler's bytes as they are;
// under CGI it is sent once whole, with the length of its body.
TEST(WebapiProgramTest, ExportOutputIsTheHandlersBytesOnly) {
  // The body "from streams|from stdio" has 12 + 1 + 10 = 23 bytes, the length sent under CGI. The
  // command line gets no Content-Length, since the host adds nothing to the handler's bytes there.
  // The body joins output from C++ streams and from stdio, so a wrong order or a lost buffer would
  // show.
  for (const std::string api : kExportApis) {
    SCOPED_TRACE(api);
    const ProgramResult cli =
        RunHost({"api=" + api, "version=1", "method=download"});
    EXPECT_EQ(cli.exit_status, 0) << cli.err;
    EXPECT_EQ(cli.out,
              "Content-Type: text/plain\r\n\r\nfrom streams|from stdio");
    const ProgramResult cgi = RunExportCgi(api, "download");
    EXPECT_EQ(cgi.exit_status, 0) << cgi.err;
    EXPECT_EQ(cgi.out,
              "Content-Type: text/plain\r\nContent-Length: 23\r\n\r\n"
              "from streams|from stdio");
  }
}

// The body is "body", two line feeds and "end", 4 + 2 + 3 = 9 bytes. Its own empty line belongs to
// it: the header block ends at the first one. The length comes after the handler's other headers,
// and the exact comparison allows no second one.
TEST(WebapiProgramTest, ASpooledDownloadGetsItsTrueLength) {
  for (const std::string api : kExportApis) {
    SCOPED_TRACE(api);
    const ProgramResult cgi = RunExportCgi(api, "own_length");
    EXPECT_EQ(cgi.exit_status, 0) << cgi.err;
    EXPECT_EQ(cgi.out,
              "Content-Type: text/plain\r\nX-Other: 1\r\n"
              "Content-Length: 9\r\n\r\nbody\n\nend");
  }
}

// The length is the whole body's, however many blocks the host reads of
// it: the header block is read first, the body copied after.
TEST(WebapiProgramTest, ALongDownloadGetsTheLengthOfItsWholeBody) {
  for (const std::string api : kExportApis) {
    SCOPED_TRACE(api);
    const ProgramResult cgi = RunExportCgi(api, "long");
    EXPECT_EQ(cgi.exit_status, 0) << cgi.err;
    const std::string head =
        "Content-Type: text/plain\r\nContent-Length: 200000\r\n\r\n";
    // Has to stop the test on a mismatch: taking the rest from head.size() on would throw if the
    // output were shorter than the expected header.
    ASSERT_EQ(cgi.out.substr(0, head.size()), head);
    const std::string body = cgi.out.substr(head.size());
    ASSERT_EQ(body.size(), 200000u);
    // The body is 200 lines of 1000 bytes, each starting with its number in six digits, so offset
    // 3000 must read 000003. A block that was lost, repeated or out of place shifts or changes
    // these numbers even when the total size is right.
    for (int line = 0; line < 200; ++line) {
      char number[8];
      snprintf(number, sizeof(number), "%06d", line);
      EXPECT_EQ(body.substr(static_cast<size_t>(line) * 1000, 6), number);
    }
  }
}

// A download that broke off never reaches a web server's client as a
// complete response: under CGI nothing of it is sent, so the server answers
// an error; from the command line the exit status says it.
TEST(WebapiProgramTest, ABrokenDownloadIsNeverSentAsComplete) {
  // Each method breaks differently: an exception, an error code after output, a body without
  // headers, and a failed write. CGI gives the same result for the four, status 1 and nothing
  // sent, so the log line is what names the cause.
  struct Case {
    const char* method;
    std::string cli_out;  // what the command line got before the break
    std::string line;     // in the log, after "API version 1 method "
  };
  const Case cases[] = {
      {"broken", "partial",
       "raised an exception: download broke off after it took over the output"},
      {"failed", "Content-Type: text/plain\r\n\r\npartial",
       "failed failed with code 1003 after it took over the output"},
      {"no_headers", "only a body",
       "no_headers was not sent: the handler wrote no header block"},
      {"full_disk", "", "full_disk could not write its download"},
  };
  for (const std::string api : kExportApis) {
    for (const Case& c : cases) {
      SCOPED_TRACE(api + " " + c.method);
      const ProgramResult cgi = RunExportCgi(api, c.method);
      EXPECT_EQ(cgi.exit_status, 1) << cgi.err;
      EXPECT_EQ(cgi.out, "");
      EXPECT_NE(cgi.err.find(api + " version 1 method "), std::string::npos)
          << cgi.err;
      EXPECT_NE(cgi.err.find(c.line), std::string::npos) << cgi.err;
      // Has no expectation for the command line, so its empty |cli_out| is not compared with
      // anything.
      if (std::string(c.method) == "full_disk") continue;
      const ProgramResult cli = RunHost(
          {"api=" + api, "version=1", std::string("method=") + c.method});
      EXPECT_EQ(cli.out, c.cli_out);
      // From the command line the bytes pass through as they are, so a missing header block is no
      // error there and the status is 0. The other two methods fail in the handler itself, which
      // the status must report in either mode.
      EXPECT_EQ(cli.exit_status, std::string(c.method) == "no_headers" ? 0 : 1)
          << cli.err;
    }
  }
}

// A bounded request's answer under CGI is byte for byte what the same
// handler's unbounded one is, downloads and answers through the response
// alike: what a handler wrote before it answered is dropped.
TEST(WebapiProgramTest, ABoundedCgiAnswerIsTheUnboundedOne) {
  const char* const methods[] = {"download",  "own_length",         "long",
                                 "broken",    "no_headers",         "failed",
                                 "full_disk", "writes_then_answers"};
  // The unbounded run supplies the expected output, so the test needs no copy of it, and failing
  // methods are compared in the same way as successful ones. Log texts are left out of the
  // comparison.
  for (const std::string method : methods) {
    SCOPED_TRACE(method);
    const ProgramResult unbounded = RunExportCgi("Test.Export", method);
    const ProgramResult bounded = RunExportCgi("Test.BoundedExport", method);
    EXPECT_EQ(bounded.exit_status, unbounded.exit_status) << bounded.err;
    EXPECT_EQ(bounded.out, unbounded.out);
  }
  // Equality alone would also hold if both kinds were wrong in the same way, so this answer is
  // checked against fixed text too: the JSON header and answer, without the bytes written before.
  EXPECT_EQ(
      RunExportCgi("Test.BoundedExport", "writes_then_answers").out,
      kCgiHeader + std::string("{\"success\":true,\"data\":\"answered\"}\n"));
}

// A handler that ends the process itself, halfway through its download,
// has none of it sent; a bounded one's host says so.
TEST(WebapiProgramTest, AHandlerThatEndsTheProcessSendsNoDownload) {
  for (const std::string api : kExportApis) {
    SCOPED_TRACE(api);
    const ProgramResult cgi = RunExportCgi(api, "exits");
    EXPECT_EQ(cgi.out, "");
  }
  // A bounded handler runs in a worker, so the host outlives it and can report the loss. The
  // worker's status 0 does not count as success: with no answer given, the host itself ends with
  // 1.
  const ProgramResult bounded = RunExportCgi("Test.BoundedExport", "exits");
  EXPECT_EQ(bounded.exit_status, 1);
  EXPECT_NE(bounded.err.find("the answer of api Test.BoundedExport version 1 "
                             "method exits was not sent: its worker ended "
                             "with status 0 before it had answered"),
            std::string::npos)
      << bounded.err;
}

// The bytes that the processes of |run| wrote, its children's included,
// once it has ended; -1 where the kernel does not count them.
long long BytesWrittenBy(const std::function<void()>& run) {
  // Reads the name and value pairs of /proc/self/io up to wchar, the bytes passed to write calls
  // whether or not they reached a disk. A missing file or counter ends in -1. The file is opened
  // anew at each call to get the current count.
  auto written = [] {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = -1;
    while (io >> name >> value) {
      if (name == "wchar:") return value;
    }
    return -1LL;
  };
  // The kernel adds a child's counts to its parent's when the child is waited for, so |run| must
  // have waited for the host before it returns, or the difference misses the host's writes.
  const long long before = written();
  run();
  const long long after = written();
  return before < 0 || after < 0 ? -1 : after - before;
}

// A bounded CGI download is written once, into the worker's answer file,
// and sent once from it: twice its bytes are written in all (the handler's
// writes, the host's to its standard output), not three times as when it
// is also copied from a spool of its own. What any request writes besides
// (its log, a memory checker's) is counted by one that is no download.
TEST(WebapiProgramTest, ABoundedCgiDownloadIsWrittenOnceThenSent) {
  ProgramResult scan;
  // The scan is bounded too, so this baseline includes the cost of a worker and a turn, and
  // subtracting it leaves roughly the download's own bytes.
  const long long besides = BytesWrittenBy([&] {
    scan = RunCgi({{"QUERY_STRING", "api=Test.Store&version=1&method=scan"}});
  });
  if (besides < 0) GTEST_SKIP() << "the kernel counts no bytes written";
  ASSERT_EQ(scan.exit_status, 0) << scan.err;
  ProgramResult cgi;
  const long long written =
      BytesWrittenBy([&] { cgi = RunExportCgi("Test.BoundedExport", "long"); });
  ASSERT_EQ(cgi.exit_status, 0) << cgi.err;
  ASSERT_GT(cgi.out.size(), 200000u);
  const long long document = static_cast<long long>(cgi.out.size());
  // With the 52-byte header the output is 200052 bytes, so two writes make about 400104. The
  // bounds are 300078 and 450117: a single write of 200052 falls below them and three of 600156
  // above. The margins absorb small differences in what the two requests log.
  const long long of_download = written - besides;
  EXPECT_GT(of_download, document + document / 2) << "not every write counted";
  EXPECT_LT(of_download, 2 * document + document / 4);
}

TEST(WebapiProgramTest, CgiRequests) {
  struct Case {
    const char* label;
    Env env;
    std::string body;
    // The answer without the header block and the final newline, which the loop adds.
    std::string json;
  };
  // In the query %22a+b%22 becomes "a b" in quotes and a+b%2Bc becomes a b+c, so plus signs are
  // turned into spaces before escapes are decoded. When query and body both give k, the body's
  // value wins. The oversized request declares 2000000 bytes but sends none and still gets 109,
  // not the 108 of a short body, so the declared length is judged before the body is read.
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
       "",
       "{\"success\":true,\"data\":\"version 2\"}"},
      {"routing error",
       {{"QUERY_STRING", "api=Test.Echo&method=echo"}},
       "",
       "{\"success\":false,\"error\":{\"code\":101}}"},
      {"malformed escape",
       {{"QUERY_STRING", "api=Test.Echo&version=1&method=echo&a=%G0"}},
       "",
       "{\"success\":false,\"error\":{\"code\":108}}"},
      {"NUL in a query value",
       {{"QUERY_STRING",
         "api=Test.Echo&version=1&method=echo&keyword=ab%00cd"}},
       "",
       "{\"success\":false,\"error\":{\"code\":108}}"},
      {"NUL in a body name",
       {{"REQUEST_METHOD", "POST"},
        {"QUERY_STRING", "api=Test.Echo&version=1&method=echo"},
        {"CONTENT_TYPE", kForm},
        {"CONTENT_LENGTH", "11"}},
       "key%00word=",
       "{\"success\":false,\"error\":{\"code\":108}}"},
      {"body shorter than its length",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", kForm},
        {"CONTENT_LENGTH", "100"}},
       "api=x",
       "{\"success\":false,\"error\":{\"code\":108}}"},
      {"body not form-encoded",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "application/json"},
        {"CONTENT_LENGTH", "2"}},
       "{}",
       "{\"success\":false,\"error\":{\"code\":108}}"},
      {"body too large",
       {{"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", kForm},
        {"CONTENT_LENGTH", "2000000"}},
       "",
       "{\"success\":false,\"error\":{\"code\":109}}"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunCgi(c.env, c.body);
    EXPECT_EQ(result.exit_status, 0) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, kCgiHeader + c.json + "\n") << c.label;
  }
}

// If the arguments counted, version=2 would give "version 2" and the bare word an error 108. The
// answer holds just the query's a=1, so neither was looked at.
TEST(WebapiProgramTest, CgiIgnoresCommandLineParameters) {
  const ProgramResult result =
      RunHost({"api=Test.Echo", "version=2", "method=echo", "word"},
              {{"GATEWAY_INTERFACE", "CGI/1.1"},
               {"REQUEST_METHOD", "GET"},
               {"QUERY_STRING", "api=Test.Echo&version=1&method=echo&a=1"}});
  EXPECT_EQ(result.out, std::string(kCgiHeader) +
                            "{\"success\":true,\"data\":{\"a\":1}}\n");
}

// What the plug-in's description says of a method is what the host does
// with it: Test.Store's write changes state, so it is taken only by POST
// with the intent header; peek is taken only by GET; every other method
// of the test plug-in by GET or POST.
TEST(WebapiProgramTest, EachMethodIsTakenAsItsDescriptionSays) {
  // Builds the full refusal: the Status and Allow lines come before the usual header block, and
  // the JSON body carries code 111. |allowed| is compared literally, so its order and spacing
  // matter, as in "GET, POST".
  const auto not_allowed = [](const std::string& allowed) {
    return "Status: 405 Method Not Allowed\r\nAllow: " + allowed + "\r\n" +
           std::string(kCgiHeader) + ErrorLine(111);
  };
  // A missing or wrong intent header has a code of its own and no Allow line, because the HTTP
  // method itself was acceptable.
  const std::string forbidden =
      "Status: 403 Forbidden\r\n" + std::string(kCgiHeader) + ErrorLine(112);
  const auto served = [](const std::string& data) {
    return kCgiHeader + std::string("{\"success\":true,\"data\":\"") + data +
           "\"}\n";
  };
  const std::string store = "api=Test.Store&version=1&method=";
  struct Case {
    std::string label;
    std::string http_method;
    std::string query;
    std::string intent;  // empty: no header
    std::string out;
  };
  std::vector<Case> cases;
  // Refused whatever the version, even one the table lacks.
  for (const std::string& write :
       std::vector<std::string>{store + "write", store + "write&version=2"}) {
    // The intent header is right in each of these, so the HTTP method is the one reason left for
    // refusing. The empty string is a request whose REQUEST_METHOD is empty.
    for (const char* method : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", ""}) {
      cases.push_back({write + " by " + method, method, write, "change",
                       not_allowed("POST")});
    }
    cases.push_back(
        {write + " by POST without the header", "POST", write, "", forbidden});
    // Differs from the accepted value in the case of one letter, so the comparison has to be
    // exact.
    cases.push_back({write + " by POST with another value", "POST", write,
                     "Change", forbidden});
  }
  cases.push_back({"write by POST with the header", "POST", store + "write",
                   "change", served("written")});
  // Once the HTTP method and the header are right the call reaches the table, and the missing
  // version is reported as 104. The same query without them is refused earlier, as the loop above
  // checks.
  cases.push_back({"write of version 2 by POST with the header", "POST",
                   store + "write&version=2", "change",
                   kCgiHeader + ErrorLine(104)});
  cases.push_back(
      {"scan by GET", "GET", store + "scan", "", served("scanned")});
  cases.push_back({"peek by GET", "GET", store + "peek", "", served("peeked")});
  // The intent header does not open a read method to POST: the list of verbs decides first.
  cases.push_back(
      {"peek by POST", "POST", store + "peek", "change", not_allowed("GET")});
  // HEAD is not treated as a form of GET; it is refused unless the description lists it.
  cases.push_back({"echo by HEAD", "HEAD",
                   "api=Test.Echo&version=2&method=echo", "",
                   not_allowed("GET, POST")});
  // Names the description lacks are the table's to answer.
  cases.push_back({"Write by GET", "GET", store + "Write", "",
                   kCgiHeader + ErrorLine(103)});
  cases.push_back({"an unknown api by PUT", "PUT",
                   "api=Test.None&version=1&method=write", "",
                   kCgiHeader + ErrorLine(102)});
  for (const Case& c : cases) {
    Env env = {{"REQUEST_METHOD", c.http_method}, {"QUERY_STRING", c.query}};
    // An empty intent leaves the variable unset, which is a different request from one with an
    // empty header.
    if (!c.intent.empty()) env.push_back({"HTTP_X_QUMO_INTENT", c.intent});
    const ProgramResult result = RunCgi(env);
    EXPECT_EQ(result.exit_status, 0) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.label;
  }
  // The command line has no HTTP method to check.
  const ProgramResult cli =
      RunHost({"api=Test.Store", "version=1", "method=write"});
  EXPECT_EQ(cli.out, "{\"success\":true,\"data\":\"written\"}\n");
}

// The turn files of the state root, which the bounded requests lock.
std::vector<std::string> TurnFiles() {
  // With the error code argument a directory that is not there gives an empty list instead of an
  // exception, so the caller can report that no turn was made.
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           TestStateRoot().Path("run/qumo-turns"), error)) {
    files.push_back(entry.path().string());
  }
  return files;
}

// Test.Store's scan is described as bounded: it waits for one of the turns,
// and is answered busy while another holds them all; a method that is not
// bounded never waits.
TEST(WebapiProgramTest, ABoundedMethodIsGivenATurn) {
  // One turn makes the busy state easy to reach, and the wait of 50 milliseconds keeps the refused
  // scan short.
  const Env one_turn = {{"QUMO_WEBAPI_MAX_QUERIES", "1"},
                        {"QUMO_WEBAPI_QUEUE_WAIT_MS", "50"}};
  const std::vector<std::string> scan = {"api=Test.Store", "version=1",
                                         "method=scan"};
  const std::string scanned = "{\"success\":true,\"data\":\"scanned\"}\n";
  // This run must come first: it creates the turn files that the test then locks.
  const ProgramResult first = RunHost(scan, one_turn);
  ASSERT_EQ(first.out, scanned) << first.err;
  const std::vector<std::string> turns = TurnFiles();
  ASSERT_FALSE(turns.empty()) << "the scan made no turn";

  std::vector<int> held;
  // Locks each file that was found, since the host may pick any of them. A flock belongs to the
  // open descriptor, so these stay open while the scan below is refused, and O_CLOEXEC keeps the
  // host from inheriting them. LOCK_NB fails at once if the first scan had not given its turn
  // back.
  for (const std::string& turn : turns) {
    const int fd = open(turn.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0) << turn;
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << turn;
    held.push_back(fd);
  }
  const ProgramResult busy = RunHost(scan, one_turn);
  EXPECT_EQ(busy.out, ErrorLine(110)) << busy.err;
  // Runs while the locks are still held, so an answer shows that peek does not need a turn.
  const ProgramResult peek =
      RunHost({"api=Test.Store", "version=1", "method=peek"}, one_turn);
  EXPECT_EQ(peek.out, "{\"success\":true,\"data\":\"peeked\"}\n") << peek.err;
  // Closing the descriptors drops the locks, and the scan after it shows that a refused request
  // leaves the turns usable.
  for (const int fd : held) close(fd);

  const ProgramResult again = RunHost(scan, one_turn);
  EXPECT_EQ(again.out, scanned) << again.err;
}

TEST(WebapiProgramTest, NamesTheActingAccountToTheServices) {
  const std::string query = "api=Test.Echo&version=1&method=acting_user";
  // Copied into a string because the C library may reuse the passwd entry at the next lookup.
  const std::string own = getpwuid(getuid())->pw_name;
  struct Case {
    const char* label;
    bool cgi;
    Env env;
    std::string user;
  };
  // The name comes from REMOTE_USER under CGI and from the invoking account otherwise. An incoming
  // QUMO_ACTING_USER must not get through in either mode, so mallory is offered but never
  // expected. An empty REMOTE_USER counts as no account.
  const Case cases[] = {
      {"CGI: the account the server authenticated",
       true,
       {{"REMOTE_USER", "carol"}, {"QUMO_ACTING_USER", "mallory"}},
       "carol"},
      {"CGI: no account authenticated",
       true,
       {{"QUMO_ACTING_USER", "mallory"}},
       "anonymous"},
      {"CGI: an empty account", true, {{"REMOTE_USER", ""}}, "anonymous"},
      {"command line: the invoking account",
       false,
       {{"REMOTE_USER", "carol"}, {"QUMO_ACTING_USER", "mallory"}},
       own},
  };
  for (const Case& c : cases) {
    // The lambda is called on the spot: it copies the case's environment, which is const, and adds
    // the query to the copy.
    const ProgramResult result =
        c.cgi ? RunCgi([&] {
          Env env = c.env;
          env.push_back({"QUERY_STRING", query});
          return env;
        }())
              : RunHost({"api=Test.Echo", "version=1", "method=acting_user"},
                        c.env);
    EXPECT_EQ(result.exit_status, 0) << c.label << ": " << result.err;
    EXPECT_EQ(result.out, (c.cgi ? kCgiHeader : "") +
                              std::string("{\"success\":true,\"data\":\"") +
                              c.user + "\"}\n")
        << c.label;
  }
}

// Another account that made the state root's tmp/, or put a link to a
// directory of its own there, could reach what is written in it: the host
// keeps no download there, and says why.
TEST(WebapiProgramTest, NoDownloadIsSpooledInATmpOfAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "handing tmp/ to nobody needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char* label;
    bool link;
    std::string why;  // after "refused ROOT/tmp: "
  };
  const Case cases[] = {
      {"tmp/ of nobody", false, "it belongs to uid "},
      {"tmp/ a link to a directory of nobody", true,
       "it is a symbolic link, not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh root for each case, so the tmp/ made here cannot affect the shared root that other
    // downloads use. QUMO_ROOT below points the host at it.
    const qumo::test::ScopedStateRoot root;
    // Lets accounts other than root pass through the root directory, so that the refusal is about
    // tmp/ itself.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    const std::string tmp = root.Path("tmp");
    // The directory that is handed to nobody: tmp/ itself, or one beside it that tmp/ then links
    // to. In the second case the link is the reason given, although the target belongs to nobody
    // as well.
    const std::string made = c.link ? root.Path("elsewhere") : tmp;
    ASSERT_EQ(mkdir(made.c_str(), 0777), 0);
    ASSERT_EQ(chown(made.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    if (c.link) {
      ASSERT_EQ(symlink(made.c_str(), tmp.c_str()), 0);
    }
    const ProgramResult download =
        RunCgi({{"QUMO_ROOT", root.path()},
                {"QUERY_STRING", "api=Test.Export&version=1&method=download"}});
    EXPECT_EQ(download.exit_status, 1);
    EXPECT_EQ(download.out, "");
    // Two lines are expected: one names the directory and what is wrong with it, the other says
    // which effect that had on the request.
    for (const std::string& line :
         {"refused " + tmp + ": " + c.why,
          std::string("was not sent: no temporary file for it: the state "
                      "root's /tmp cannot be used")}) {
      EXPECT_NE(download.err.find(line), std::string::npos) << download.err;
    }
    // Answers that are no download are served all the same.
    const ProgramResult echo =
        RunCgi({{"QUMO_ROOT", root.path()},
                {"QUERY_STRING", "api=Test.Echo&version=1&method=echo&a=1"}});
    EXPECT_EQ(
        echo.out,
        kCgiHeader + std::string("{\"success\":true,\"data\":{\"a\":1}}\n"));
  }
}

// Returns the data object of the plug-in's whoami, the ids as the handler sees them while it runs.
// Checks with EXPECT because gtest's ASSERT macros need a function that returns void.
Json::Value HandlerIds(const Env& env = {}) {
  const ProgramResult result =
      RunHost({"api=Test.Echo", "version=1", "method=whoami"}, env);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return ParseJson(result.out)["data"];
}

// Root stays only in the saved ids, for the privileged section to raise.
// The web API's own account, not nobody: no other account's process may
// signal the host.
const passwd* ServiceAccount() {
  // The result points to storage that a later passwd lookup may overwrite, so use it before making
  // another one. It is null when the account is missing, which is why callers assert on it as
  // well.
  const passwd* account = getpwnam("qumo-webapi");
  EXPECT_NE(account, nullptr)
      << "no account qumo-webapi; scripts/install-deps makes it as root";
  return account;
}

// The real and effective ids are the account's and the saved ones stay 0, for user and group
// alike. The supplementary groups must be exactly the account's own group: one left over from root
// would keep access that the lowered ids are meant to give up.
TEST(WebapiProgramTest, HandlerRunsAsTheServiceAccountWithRootOnlySaved) {
  if (geteuid() != 0) GTEST_SKIP() << "lowering the ids needs root";
  const passwd* account = ServiceAccount();
  ASSERT_NE(account, nullptr);
  const Json::Value ids = HandlerIds();
  EXPECT_EQ(ids["euid"].asUInt(), account->pw_uid);
  EXPECT_EQ(ids["egid"].asUInt(), account->pw_gid);
  EXPECT_EQ(ids["ruid"].asUInt(), account->pw_uid);
  EXPECT_EQ(ids["suid"].asUInt(), 0u);
  EXPECT_EQ(ids["rgid"].asUInt(), account->pw_gid);
  EXPECT_EQ(ids["sgid"].asUInt(), 0u);
  ASSERT_EQ(ids["groups"].size(), 1u) << ids["groups"];
  EXPECT_EQ(ids["groups"][0].asUInt(), account->pw_gid);
}

// Here the host stops with status 1 and prints no JSON, unlike request errors, because no handler
// may run with root's ids. Naming root is refused even though the account exists, since switching
// to it would lower nothing.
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
  const fs::path closed = dir_template;  // mode 0700: the account cannot enter
  const fs::path plugin = closed / "plugin.so";
  fs::copy_file(QUMO_TEST_PLUGIN, plugin);
  fs::copy_file(QUMO_TEST_PLUGIN_DESCRIPTION, closed / "plugin.json");
  // A host that lowered its ids first could not enter the directory and would answer 107. A normal
  // answer therefore shows that loading came first, and the effective id checked below shows that
  // the ids were lowered before the handler ran.
  const ProgramResult result = RunHost(
      {"api=Test.Echo", "version=1", "method=whoami"}, {}, "", plugin.string());
  // Removed before the checks, so that a failing one does not leave the directory behind.
  fs::remove_all(closed);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const passwd* account = ServiceAccount();
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(ParseJson(result.out)["data"]["euid"].asUInt(), account->pw_uid)
      << result.out;
}

// The code tells the outcomes apart: 103 means that the api is known and just the method is not,
// 102 would mean a table without this api, and 107 no usable plug-in.
TEST(WebapiProgramTest, WithoutModuleOptionLoadsThePluginBesideTheProgram) {
  // An unknown method of the module's api: the table was found and read.
  const ProgramResult result =
      RunHost({"api=QUMO.DisasterRecovery.Log", "version=1", "method=no_such"},
              {}, "", "");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, ErrorLine(103)) << result.err;
}

// The account named here would stop a host started as root with status 1. Getting an answer shows
// that the setting has no effect without root, and the ids in it are those of the test process.
TEST(WebapiProgramTest, WithoutRootTheIdsStayAsTheyAre) {
  if (geteuid() == 0) GTEST_SKIP() << "runs only without root";
  const Json::Value ids = HandlerIds({{"QUMO_WEBAPI_USER", "no-such-account"}});
  EXPECT_EQ(ids["euid"].asUInt(), geteuid());
  EXPECT_EQ(ids["egid"].asUInt(), getegid());
}

}  // namespace
