/*
 * Checks how a request's name and value fields are obtained from two sources, command-line
 * arguments and a CGI request. On the command-line path, options are split from request arguments,
 * which are then cut into fields without decoding. On the CGI path, the body length is worked out
 * from the environment, that many bytes are read from a descriptor, and the query and body are
 * decoded into one list. The tests share no state, and the table-driven ones label each failure
 * with the name of its case.
 */
#include "request_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host_codes.h"

namespace {

using qumo::webapi::CgiEnvironment;
using qumo::webapi::Fields;

TEST(RequestSourceTest, ParseCommandLine) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> module;
    bool help;
    bool usage_error;
    std::vector<std::string> request_args;
  };
  // An error ends the parse but keeps what came before it: "a=1" survives a trailing "--module",
  // while "a=1" after "--verbose" is not collected. "--module=" yields an empty module as well as
  // an error, so callers must look at usage_error and not just at whether module is set.
  const Case cases[] = {
      {"no arguments", {}, std::nullopt, false, false, {}},
      {"module then request",
       {"--module", "m.so", "api=A", "x="},
       "m.so",
       false,
       false,
       {"api=A", "x="}},
      {"module with equals sign",
       {"--module=m.so", "a=1"},
       "m.so",
       false,
       false,
       {"a=1"}},
      {"module among request arguments",
       {"a=1", "--module", "m.so", "b=2"},
       "m.so",
       false,
       false,
       {"a=1", "b=2"}},
      {"help", {"-h"}, std::nullopt, true, false, {}},
      {"module without file",
       {"a=1", "--module"},
       std::nullopt,
       false,
       true,
       {"a=1"}},
      {"module with empty file", {"--module="}, "", false, true, {}},
      {"unknown option", {"--verbose", "a=1"}, std::nullopt, false, true, {}},
      {"argument that is not NAME=VALUE is kept",
       {"word"},
       std::nullopt,
       false,
       false,
       {"word"}},
  };
  for (const Case& c : cases) {
    const qumo::webapi::CommandLine line =
        qumo::webapi::ParseCommandLine(c.args);
    EXPECT_EQ(line.module, c.module) << c.label;
    EXPECT_EQ(line.help, c.help) << c.label;
    // Only the presence of a message is compared, so its wording can change freely.
    EXPECT_EQ(!line.usage_error.empty(), c.usage_error) << c.label;
    EXPECT_EQ(line.request_args, c.request_args) << c.label;
  }
}

TEST(RequestSourceTest, ArgumentFields) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool ok;
    Fields fields;
  };
  // Arguments split at the first equals sign, so "f=a=b" gives name "f" and value "a=b". Percent
  // signs and pluses stay as typed, unlike in CGI input.
  const Case cases[] = {
      {"taken literally",
       {"a=%41+b", "q=\"x\""},
       true,
       {{"a", "%41+b"}, {"q", "\"x\""}}},
      {"empty value", {"x="}, true, {{"x", ""}}},
      {"equals sign in value", {"f=a=b"}, true, {{"f", "a=b"}}},
      {"no equals sign", {"a=1", "word"}, false, {}},
      {"no name", {"=1"}, false, {}},
  };
  for (const Case& c : cases) {
    Fields fields;
    std::string error;
    EXPECT_EQ(qumo::webapi::ArgumentFields(c.args, &fields, &error), c.ok)
        << c.label;
    // On failure the contents of fields are left unchecked, so callers should not rely on them.
    if (c.ok) {
      EXPECT_EQ(fields, c.fields) << c.label;
    } else {
      EXPECT_FALSE(error.empty()) << c.label;
    }
  }
}

TEST(RequestSourceTest, CgiBodyLength) {
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    const char* label;
    CgiEnvironment env;
    int code;
    size_t length;
  };
  // The limit is inclusive: 1048576 (1024 * 1024) passes and one more is too large. A number with
  // too many digits for size_t counts as unreadable instead. The content type matters only when
  // there is a body, so JSON with length 0 is accepted.
  const Case cases[] = {
      {"GET has no body", {"GET", "", form, "15"}, 0, 0},
      {"POST without length", {"POST", "", form, std::nullopt}, 0, 0},
      {"POST with empty length", {"POST", "", form, ""}, 0, 0},
      {"POST form", {"POST", "", form, "15"}, 0, 15},
      {"POST form with charset",
       {"POST", "", form + "; charset=UTF-8", "15"},
       0,
       15},
      {"media type in capitals",
       {"POST", "", "Application/X-WWW-Form-Urlencoded", "3"},
       0,
       3},
      {"at the limit", {"POST", "", form, "1048576"}, 0, 1048576},
      {"beyond the limit",
       {"POST", "", form, "1048577"},
       qumo::webapi::kRequestTooLarge,
       0},
      {"huge length",
       {"POST", "", form, "99999999999999999999999"},
       qumo::webapi::kUnreadableRequest,
       0},
      {"not a number",
       {"POST", "", form, "abc"},
       qumo::webapi::kUnreadableRequest,
       0},
      {"negative",
       {"POST", "", form, "-1"},
       qumo::webapi::kUnreadableRequest,
       0},
      {"other type with a body",
       {"POST", "", "application/json", "2"},
       qumo::webapi::kUnreadableRequest,
       0},
      {"other type without a body",
       {"POST", "", "application/json", "0"},
       0,
       0},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a call that leaves length untouched fails, including on the error
    // paths, which must set it to 0.
    size_t length = 99;
    std::string error;
    EXPECT_EQ(qumo::webapi::CgiBodyLength(c.env, &length, &error), c.code)
        << c.label;
    EXPECT_EQ(length, c.length) << c.label;
    EXPECT_EQ(error.empty(), c.code == 0) << c.label << ": " << error;
  }
}

// A pipe whose write end has been filled with |content| and closed.
class FilledPipe {
 public:
  explicit FilledPipe(const std::string& content) {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe");
    if (write(fds_[1], content.data(), content.size()) !=
        static_cast<ssize_t>(content.size())) {
      throw std::runtime_error("write");
    }
    // Closing the write end lets a reader see end of file after the content. Otherwise the
    // short-body test would wait forever for more bytes.
    close(fds_[1]);
  }
  ~FilledPipe() { close(fds_[0]); }
  FilledPipe(const FilledPipe&) = delete;
  FilledPipe& operator=(const FilledPipe&) = delete;

  int read_fd() const { return fds_[0]; }

 private:
  int fds_[2];
};

TEST(RequestSourceTest, ReadBodyReadsExactlyTheLength) {
  const FilledPipe input("a=1&b=2tail");
  std::string body, error;
  // The first 7 bytes are "a=1&b=2"; "tail" lies beyond the requested length and must not reach
  // body.
  ASSERT_TRUE(qumo::webapi::ReadBody(input.read_fd(), 7, &body, &error))
      << error;
  EXPECT_EQ(body, "a=1&b=2");
}

TEST(RequestSourceTest, ReadBodyFailsOnAShortBody) {
  const FilledPipe input("a=1");
  std::string body, error;
  EXPECT_FALSE(qumo::webapi::ReadBody(input.read_fd(), 10, &body, &error));
  // The message must report the bytes received against those expected.
  EXPECT_NE(error.find("3 of 10"), std::string::npos) << error;
}

TEST(RequestSourceTest, CgiFieldsTakeTheQueryThenTheBody) {
  const CgiEnvironment env{"POST", "api=A&version=1&x=%22q%22", "", "0"};
  Fields fields;
  std::string error;
  ASSERT_TRUE(qumo::webapi::CgiFields(env, "method=m&x=b+c", &fields, &error))
      << error;
  // Query fields come first and the repeated "x" is kept twice, so order and duplicates both
  // count. Decoding turns %22 into a quote and "+" into a space.
  const Fields expected = {{"api", "A"},
                           {"version", "1"},
                           {"x", "\"q\""},
                           {"method", "m"},
                           {"x", "b c"}};
  EXPECT_EQ(fields, expected);
}

TEST(RequestSourceTest, CgiFieldsNameWhereTheEscapeIsMalformed) {
  struct Case {
    const char* label;
    const char* query;
    const char* body;
    const char* where;
  };
  const Case cases[] = {{"in the query", "a=%", "", "query string"},
                        {"in the body", "a=1", "b=%2", "request body"}};
  for (const Case& c : cases) {
    Fields fields;
    std::string error;
    EXPECT_FALSE(qumo::webapi::CgiFields({"POST", c.query, "", "0"}, c.body,
                                         &fields, &error))
        << c.label;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.label << ": " << error;
  }
}

}  // namespace
