// The retention handlers called in-process on the fake platform: answers,
// the exact log lines, what the retention library holds afterwards, and
// the calls made and the ids they ran with. A case that needs a platform
// nothing was done to gets a fresh one.
#include "retention/dr_retention.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qumo_retention.h"
#include "retention/retention_target.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/support/module_lines.h"
#include "tests/support/syslog_capture.h"

namespace dr {
namespace {

using qumo::test::ErrorState;
using qumo::test::FakePlatform;
using qumo::test::PlatformCall;
using Handler = void (*)(QUMO::APIRequest*, QUMO::APIResponse*);
using LibraryRead = int (*)(const char*, char**);

// The handlers' lines since the last call, as ModuleLines gives them; a
// line from anywhere else shows too, the privileged section's left out.
std::vector<std::string> ModuleLines() {
  return qumo::test::ModuleLines("dr_retention.cpp",
                                 qumo::test::OtherLines::kShown);
}

// Failure is reported with EXPECT, not ASSERT, because gtest's ASSERT macros can't be used in a
// function that returns a value. After a bad text the test is marked failed but goes on with
// whatever |value| holds, so later mismatches in the same test may only be its echo.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(FromJsonText(text, &value)) << text;
  return value;
}

// The error state of an injected failure, and how the module's lines show
// it.
const ErrorState kInjected{0x00FF, "retention_store.c", 42};
// The text form of kInjected: the code as four hex digits, then file and line, so 0x00FF,
// "retention_store.c" and 42 give this string. Change the two together, or the check of the failed
// run's log line breaks.
const char kInjectedPlace[] = "[0x00FF retention_store.c:42]";

// How often |function| was called.
long CallCount(const std::vector<PlatformCall>& calls,
               const std::string& function) {
  // Names are compared whole, so counting a "...Delete" function never picks up its "...Get"
  // sibling. A function that was not called gives 0, which tests use to prove that a step was left
  // out.
  return std::count_if(
      calls.begin(), calls.end(),
      [&](const PlatformCall& call) { return call.function == function; });
}

// The one call of |function| among |calls|.
const PlatformCall* OnlyCall(const std::vector<PlatformCall>& calls,
                             const std::string& function) {
  // Null stands for two results, no call at all and more than one, so a non-null answer proves
  // exactly one call. The pointer leads into |calls|: callers keep that vector in a variable while
  // they use it, and check for null before they read |args|.
  const PlatformCall* found = nullptr;
  for (const PlatformCall& call : calls) {
    if (call.function != function) continue;
    if (found != nullptr) return nullptr;
    found = &call;
  }
  return found;
}

// What a handler answered, reduced to what the tests compare. |code| is 0 on success, which lets a
// table of cases use 0 for "succeeds", and |data| is null on failure.
struct Answer {
  bool success;
  int code;
  Json::Value data;
};

// Runs |handler| in this process on a fresh request and response. Two rules are checked here for
// every test: a handler must answer before it returns, and a failure carries no data. Tests
// therefore only need to compare the code of a refusal.
Answer Call(Handler handler, const Json::Value& params) {
  QUMO::APIRequest request(params);
  QUMO::APIResponse response;
  handler(&request, &response);
  EXPECT_TRUE(response.IsAnswered());
  if (response.IsSuccess()) return {true, 0, response.Data()};
  EXPECT_TRUE(response.Data().isNull());
  return {false, response.ErrorCode(), Json::Value()};
}

// What the library holds for the target, parsed; null when it holds nothing.
Json::Value Stored(LibraryRead read, const std::string& prefix,
                   const std::string& name) {
  // Asks the library directly instead of going through a handler, so a test of the set handler
  // does not depend on the get handler being right. The id has the library's form, with |prefix|
  // already ending in "#", not the request's "type".
  Json::Value id;
  id["prefix"] = prefix;
  id["name"] = name;
  char* text = nullptr;
  const int result = read(ToJsonText(id).c_str(), &text);
  // The library hands over a C string that the caller must free, so it is copied first and freed
  // before any check. A null text becomes an empty string.
  const std::string copy = text != nullptr ? text : "";
  free(text);
  EXPECT_GE(result, 0) << "the library could not be read";
  // Only result 0 means that a record was handed out. A positive result means there is none and
  // gives null; a negative one has already failed the check above and gives null as well.
  return result == 0 ? ParseJson(copy) : Json::Value();
}

Json::Value StoredPolicy(const std::string& prefix, const std::string& name) {
  return Stored(QUMORETENTIONJsonGetPolicyInfo, prefix, name);
}

Json::Value StoredTimezone(const std::string& prefix, const std::string& name) {
  return Stored(QUMORETENTIONJsonGetPolicyTimezone, prefix, name);
}

// True when this process has a child that ended and was never waited for.
bool HasZombieChild() {
  int status = 0;
  // WNOHANG keeps this from blocking: waitpid gives 0 while children are still running and -1 when
  // there are none, and both count as no zombie. A child that is found is also reaped by this
  // call, so a second call would not report it again. Call it only once the child is known to have
  // ended, or a later zombie goes unnoticed.
  return waitpid(-1, &status, WNOHANG) > 0;
}

// The appliance's configuration file, given as its key=value lines: the
// first line of a key counts.
void SetConfig(FakePlatform& fake, const std::string& lines) {
  std::istringstream in(lines);
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    // A line without "=" is passed over. The split is at the first "=", so the value keeps any
    // later one, and it is not trimmed: "max_snapshot_per_lun= +12" yields the value " +12", blank
    // included, and "max_snapshot_per_lun=" yields an empty value, which is not the same as a
    // missing key.
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    fake.SetConfigValue("/etc.defaults/qumoinfo.conf", key,
                        line.substr(equals + 1));
  }
}

// Gives each test a fake platform and an empty log capture. Tests that loop over cases needing
// separate stores call FreshPlatform() per case; the others let the cases share one platform and
// use different names.
class RetentionTest : public ::testing::Test {
 protected:
  // The capture belongs to the process, not to the fixture, so lines left by an earlier test are
  // dropped here. |platform_| is built before this body runs, so anything logged while it was
  // being set up goes too.
  RetentionTest() { qumo::test::ClearSyslogLines(); }

  FakePlatform& fake() { return *platform_; }
  // A platform that nothing was done to yet.
  FakePlatform& FreshPlatform() {
    // The old platform is destroyed before the new one is built, so two never exist at once.
    // References obtained from fake() before this call are dangling afterwards; the tests call
    // fake() anew each time.
    platform_.reset();
    return platform_.emplace();
  }

 private:
  std::optional<FakePlatform> platform_{std::in_place};
};

// A valid set request for "Share" "s1" with every count 1 and no run.
Json::Value ValidSet() {
  // "recently" is left out on purpose: it is the one member a set request may lack, and the
  // handler then fills it in. Tests start from this request and change a single member, so that
  // the outcome can be put down to that member.
  return ParseJson(R"({"type":"Share","name":"s1","policyType":0,"hourly":1,
               "daily":1,"weekly":1,"monthly":1,"yearly":1})");
}

// The three maxima differ so that a mix-up between kinds shows. The prefix has to match to the
// last character: another case, a missing or doubled "#" or a trailing blank gives 0, not the
// maximum of the nearest kind.
TEST_F(RetentionTest, SnapMaximumIsChosenByTheWholePrefix) {
  fake().SetSnapshotLimits(11, 22, 33);
  const struct {
    const char* prefix;
    int maximum;
  } cases[] = {{"Share#", 11}, {"Lun#", 22},  {"Volume#", 33},
               {"Share", 0},   {"share#", 0}, {"Lun##", 0},
               {"#", 0},       {"", 0},       {"Volume# ", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.maximum, TargetSnapMaximumGet(c.prefix)) << c.prefix;
  }
}

// The limit itself is still allowed: 250+3+1+1+1 is 256 and passes, one more is refused. A
// negative limit refuses even five zeros, since 0 is greater than -1.
TEST(RetentionLimitTest, SumOfTheFiveCountsAgainstTheLimit) {
  // The rows built on this value need a sum that detects overflow. In wrapping 64-bit arithmetic,
  // four times 2^63-1 is -4, and adding 6 gives 2, which looks far below the limit although the
  // true sum is far above it. An overflowing sum has to count as exceeding even the largest limit.
  const long long kMax = LLONG_MAX;
  const struct {
    const char* label;
    PolicyCounts counts;
    long long limit;
    bool exceeds;
  } cases[] = {
      {"sum equal to the limit", {250, 3, 1, 1, 1}, 256, false},
      {"one above", {250, 3, 1, 1, 2}, 256, true},
      {"every count takes part", {0, 0, 0, 0, 257}, 256, true},
      {"all zero, limit 0", {0, 0, 0, 0, 0}, 0, false},
      {"all zero, negative limit", {0, 0, 0, 0, 0}, -1, true},
      {"sum of the largest value", {kMax, 0, 0, 0, 0}, kMax, false},
      {"sum overflows past the largest limit", {kMax, 1, 0, 0, 0}, kMax, true},
      {"overflow that would wrap to a small sum",
       {kMax, kMax, kMax, kMax, 6},
       kMax,
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.exceeds, ExceedsLimit(c.counts, c.limit)) << c.label;
  }
}

// The parser has to be strict: exactly one JSON value, with nothing but whitespace around it. A
// bare number or string is accepted as a value, while comments, single quotes, trailing commas,
// unquoted keys, NaN and anything after the value are refused.
TEST(RetentionJsonTextTest, OnlyOneCompleteJsonTextParses) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"a":[1,"x",null,true]})", true},
      {"[]", true},
      {"7", true},
      {R"("text")", true},
      {" {} \n", true},
      {"", false},
      {"{", false},
      {"{} {}", false},
      {"{}x", false},
      {"{'a':1}", false},
      {"// note\n{}", false},
      {"[1,]", false},
      {"{1:2}", false},
      {"NaN", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    Json::Value value;
    EXPECT_EQ(c.valid, FromJsonText(c.text, &value)) << "[" << c.text << "]";
  }
}

TEST_F(RetentionTest, GetRefusesUnusableTypeOrNameWithoutCallingTheLibrary) {
  // A call into the library would fail loudly and answer 1002.
  fake().FailCall("QUMORETENTIONJsonGetPolicyInfo", 1, kInjected);
  const char* cases[] = {
      R"({})",
      R"({"name":"a"})",
      R"({"type":7,"name":"a"})",
      R"({"type":true,"name":"a"})",
      R"({"type":null,"name":"a"})",
      R"({"type":["Share"],"name":"a"})",
      R"({"type":{"a":1},"name":"a"})",
      R"({"type":"Share"})",
      R"({"type":"Share","name":12})",
      R"({"type":"Share","name":false})",
      R"({"type":"Share","name":null})",
      R"({"type":"Share","name":["a"]})",
      R"({"type":1,"name":2})",
  };
  for (const char* params : cases) {
    const Answer answer = Call(DRRetentionGet_v1, ParseJson(params));
    EXPECT_FALSE(answer.success) << params;
    EXPECT_EQ(1001, answer.code) << params;
    EXPECT_EQ(std::vector<std::string>{}, ModuleLines()) << params;
  }
  // Checked once after all rows: the fake saw no platform call of any kind. The injected failure
  // alone would only reveal a call of the one function it is set on.
  EXPECT_EQ(std::vector<std::string>{}, fake().CallNames());
}

// A stored record is passed on as it is, not rebuilt from known members. The rows therefore hold
// unknown members, missing ones and values of the wrong type, such as "hourly":"twelve", and
// expect each of them back unchanged.
TEST_F(RetentionTest, GetAnswersTheStoredRecordWhole) {
  const char* cases[] = {
      R"({"prefix":"Share#","name":"a","policyType":1,"hourly":2,"daily":3,
          "weekly":4,"monthly":5,"yearly":6,"recently":7})",
      R"({"prefix":"Share#","name":"extra","hourly":2,"note":"kept",
          "nested":{"list":[1,2,{"x":null}]},"flag":true})",
      R"({"prefix":"Share#","name":"bare"})",
      R"({"prefix":"Share#","name":"odd values","hourly":"twelve",
          "daily":-3,"recently":1.5})",
  };
  for (const char* record_text : cases) {
    const Json::Value record = ParseJson(record_text);
    // The record goes in through the library because the set handler would refuse most of these:
    // it demands every count as a non-negative integer and drops members it does not know.
    ASSERT_EQ(0, QUMORETENTIONJsonSetPolicyInfo(ToJsonText(record).c_str()));
    const Answer answer = Call(
        DRRetentionGet_v1,
        ParseJson(R"({"type":"Share","name":)" +
                  ToJsonText(Json::Value(record["name"].asString())) + "}"));
    EXPECT_TRUE(answer.success) << record_text;
    EXPECT_EQ(record, answer.data) << record_text;
    EXPECT_EQ(std::vector<std::string>{}, ModuleLines()) << record_text;
  }
}

// Unlike the set handler, the get handler takes any string as type. The prefix is the type with
// "#" added, so "Share#" becomes "Share##", which is no known kind and therefore has a maximum of
// 0 in "recently". Only the three exact kinds get 11, 22 or 33.
TEST_F(RetentionTest, GetAnswersTheDefaultRecordWhenNothingIsStored) {
  fake().SetSnapshotLimits(11, 22, 33);
  const struct {
    const char* type;
    const char* name;
    const char* prefix;
    int recently;
  } cases[] = {
      {"Share", "s", "Share#", 11},
      {"Lun", "l", "Lun#", 22},
      {"Volume", "v", "Volume#", 33},
      {"share", "s", "share#", 0},
      {"Share#", "s", "Share##", 0},
      {"Tape", "t", "Tape#", 0},
      {"", "", "#", 0},
  };
  for (const auto& c : cases) {
    Json::Value params;
    params["type"] = c.type;
    params["name"] = c.name;
    Json::Value expected(Json::objectValue);
    expected["prefix"] = c.prefix;
    expected["name"] = c.name;
    expected["policyType"] = 0;
    expected["hourly"] = 12;
    expected["daily"] = 3;
    expected["weekly"] = 1;
    expected["monthly"] = 0;
    expected["yearly"] = 0;
    expected["recently"] = c.recently;
    const Answer answer = Call(DRRetentionGet_v1, params);
    EXPECT_TRUE(answer.success) << c.type;
    EXPECT_EQ(expected, answer.data) << c.type;
    EXPECT_TRUE(StoredPolicy(c.prefix, c.name).isNull())
        << c.type << ": the default record is never stored";
  }
}

// The reads' other results are the fake's answers, texts the store would
// refuse stored as they are. A text handed out and not freed
// shows as a leak in the sanitizer build.
TEST_F(RetentionTest, ReadsAnswerEveryLibraryResult) {
  // The table pins down how each result of a read is answered. Result 0 gives the parsed text, or
  // code 1002 and a log line when it is not JSON. Result 1 gives the default record. The other
  // results tried, 2 and 7, give success with null data. For 1 and 2 or 7 a stored record makes no
  // difference.
  const Json::Value policy_id = ParseJson(R"({"type":"Share","name":"s"})");
  // "recently" is 256 here because each row runs on a fresh platform whose snapshot limits were
  // not set; it is the Share maximum such a platform reports.
  Json::Value default_policy = ParseJson(R"({"prefix":"Share#","name":"s",
      "policyType":0,"hourly":12,"daily":3,"weekly":1,"monthly":0,"yearly":0,
      "recently":256})");
  const Json::Value empty_timezone =
      ParseJson(R"({"prefix":"Share#","name":"s","posixTz":""})");
  const char* kPolicyRead = "QUMORETENTIONJsonGetPolicyInfo";
  const char* kTimezoneRead = "QUMORETENTIONJsonGetPolicyTimezone";
  const struct {
    const char* label;
    Handler handler;
    const char* read;  // the read switched to |result|; null: not switched
    int result;
    const char* stored;  // the record text stored raw; null: none
    int code;            // 0: success with |data|
    Json::Value data;
    std::vector<std::string> lines;
  } cases[] = {
      {"get, result 2",
       DRRetentionGet_v1,
       kPolicyRead,
       2,
       nullptr,
       0,
       Json::Value(),
       {}},
      {"get, result 2 with a record stored",
       DRRetentionGet_v1,
       kPolicyRead,
       2,
       "{}",
       0,
       Json::Value(),
       {}},
      {"get, result 1 with a record stored",
       DRRetentionGet_v1,
       kPolicyRead,
       1,
       "{}",
       0,
       default_policy,
       {}},
      {"get, not JSON",
       DRRetentionGet_v1,
       nullptr,
       0,
       "{\"hourly\": 12",
       1002,
       Json::Value(),
       {"dr_retention.cpp Failed to parse JSON from string: [{\"hourly\": "
        "12]"}},
      {"get, empty text",
       DRRetentionGet_v1,
       nullptr,
       0,
       "",
       1002,
       Json::Value(),
       {"dr_retention.cpp Failed to parse JSON from string: []"}},
      {"get, JSON that is no object",
       DRRetentionGet_v1,
       nullptr,
       0,
       "[1,\"x\"]",
       0,
       ParseJson(R"([1,"x"])"),
       {}},
      {"get_timezone, result 2",
       DRRetentionGetTimezone_v1,
       kTimezoneRead,
       2,
       nullptr,
       0,
       Json::Value(),
       {}},
      {"get_timezone, result 7 with a record stored",
       DRRetentionGetTimezone_v1,
       kTimezoneRead,
       7,
       "x",
       0,
       Json::Value(),
       {}},
      {"get_timezone, result 1 with a record stored",
       DRRetentionGetTimezone_v1,
       kTimezoneRead,
       1,
       "{}",
       0,
       empty_timezone,
       {}},
      {"get_timezone, not JSON",
       DRRetentionGetTimezone_v1,
       nullptr,
       0,
       "UTC0",
       1002,
       Json::Value(),
       {"dr_retention.cpp Failed to parse JSON from string: [UTC0]"}},
      {"get_timezone, JSON text",
       DRRetentionGetTimezone_v1,
       nullptr,
       0,
       "\"UTC0\"",
       0,
       Json::Value("UTC0"),
       {}},
  };
  for (const auto& c : cases) {
    // Stored texts and switched results stay with a platform, so without a new one a row would see
    // what the row before it left behind.
    FreshPlatform();
    // Policies and timezones are stored separately, so the handler under test decides which of the
    // two gets the raw text. These setters take texts that are not JSON, which is what the 1002
    // rows need.
    if (c.stored != nullptr && c.handler == DRRetentionGet_v1) {
      fake().SetPolicyText("Share#", "s", c.stored);
    } else if (c.stored != nullptr) {
      fake().SetTimezoneText("Share#", "s", c.stored);
    }
    if (c.read != nullptr) fake().AnswerCall(c.read, 1, c.result);
    const Answer answer = Call(c.handler, policy_id);
    EXPECT_EQ(c.code == 0, answer.success) << c.label;
    EXPECT_EQ(c.code, answer.code) << c.label;
    EXPECT_EQ(c.data, answer.data) << c.label;
    EXPECT_EQ(c.lines, ModuleLines()) << c.label;
  }
}

// Each row spoils one member of an otherwise valid request. The values beyond 32 bits catch silent
// truncation: 4294967296 is 2^32 and would turn into 0, a valid policyType, while 2147483648 is
// one more than the largest int and would turn negative.
TEST_F(RetentionTest, SetRefusesUnusableParametersWithoutLoggingOrStoring) {
  const struct {
    const char* label;
    const char* member;
    const char* value;  // JSON text; null: the member is removed
  } cases[] = {
      {"no type", "type", nullptr},
      {"type a number", "type", "1"},
      {"type null", "type", "null"},
      {"no name", "name", nullptr},
      {"name a boolean", "name", "true"},
      {"name an array", "name", R"(["s1"])"},
      {"no policyType", "policyType", nullptr},
      {"policyType a string", "policyType", R"("1")"},
      {"policyType a fraction", "policyType", "0.5"},
      {"policyType beyond 32 bits", "policyType", "4294967296"},
      {"no hourly", "hourly", nullptr},
      {"hourly a string", "hourly", R"("1")"},
      {"no daily", "daily", nullptr},
      {"daily null", "daily", "null"},
      {"no weekly", "weekly", nullptr},
      {"weekly a boolean", "weekly", "false"},
      {"no monthly", "monthly", nullptr},
      {"monthly an object", "monthly", R"({"n":1})"},
      {"no yearly", "yearly", nullptr},
      {"yearly beyond 32 bits", "yearly", "2147483648"},
      {"recently a string", "recently", R"("5")"},
      {"recently null", "recently", "null"},
      {"negative hourly", "hourly", "-1"},
      {"negative daily", "daily", "-1"},
      {"negative weekly", "weekly", "-1"},
      {"negative monthly", "monthly", "-2147483648"},
      {"negative yearly", "yearly", "-1"},
      {"negative recently", "recently", "-1"},
  };
  for (const auto& c : cases) {
    Json::Value params = ValidSet();
    // A null pointer and the text "null" are different cases: the first removes the member, the
    // second keeps it with a JSON null as its value. Other texts are parsed too, so 1 arrives as a
    // number and "1" in quotes as a string.
    if (c.value == nullptr) {
      params.removeMember(c.member);
    } else {
      params[c.member] = ParseJson(c.value);
    }
    const Answer answer = Call(DRRetentionSet_v1, params);
    EXPECT_FALSE(answer.success) << c.label;
    EXPECT_EQ(1001, answer.code) << c.label;
    EXPECT_EQ(std::vector<std::string>{}, ModuleLines()) << c.label;
    EXPECT_TRUE(StoredPolicy("Share#", "s1").isNull()) << c.label;
  }
}

// A bad parameter and an unknown type are both answered with 1001, so the code cannot tell which
// check came first. The log can: only the type check writes a line, and with "Tape" as type an
// empty log proves that the request was refused before the type was looked at.
TEST_F(RetentionTest, SetChecksEveryParameterBeforeTheType) {
  const char* cases[] = {
      R"({"type":"Tape","name":"t","policyType":0,"hourly":1,"daily":1,
          "weekly":1,"monthly":1,"yearly":1,"recently":"x"})",
      R"({"type":"Tape","name":"t","policyType":0,"hourly":-1,"daily":1,
          "weekly":1,"monthly":1,"yearly":1})",
  };
  for (const char* params : cases) {
    const Answer answer = Call(DRRetentionSet_v1, ParseJson(params));
    EXPECT_EQ(1001, answer.code) << params;
    EXPECT_EQ(std::vector<std::string>{}, ModuleLines()) << params;
  }
}

// The type must be one of the three kinds exactly, with no folding of case and no trimming. The
// refused type is quoted in the log line, which makes an empty one show as "[]".
TEST_F(RetentionTest, SetRefusesATypeOutsideTheThreeKinds) {
  const char* cases[] = {"share",  "SHARE",  "lun", "volume", "Volumes",
                         "Share#", " Share", "",    "Tape"};
  for (const char* type : cases) {
    Json::Value params = ValidSet();
    params["type"] = type;
    const Answer answer = Call(DRRetentionSet_v1, params);
    EXPECT_EQ(1001, answer.code) << type;
    EXPECT_EQ(
        std::vector<std::string>{"dr_retention.cpp Bad type parameter: [" +
                                 std::string(type) + "]"},
        ModuleLines())
        << type;
    // Looks where the record would have landed had the type been accepted, for example under
    // "Share##" for the type "Share#".
    EXPECT_TRUE(StoredPolicy(std::string(type) + "#", "s1").isNull()) << type;
  }
}

// Where the limit comes from depends on the kind. Share uses the platform's snapshot maximum and
// ignores the configuration file. Lun and Volume each read a key of their own from that file and
// fall back to 256 when the file, the key or its value is missing. A value is read up to the first
// character that is no digit, so "30days" is 30 and "many" is 0, and a negative value is kept,
// which refuses every policy.
TEST_F(RetentionTest, SetHoldsTheSumToTheLimitOfTheKind) {
  const struct {
    const char* label;
    const char* type;
    int share_maximum;
    const char* config;  // the whole configuration file; null: no file
    // In the order hourly, daily, weekly, monthly, yearly, which |names| below and the refusal
    // line share. Five times INT_MAX is 10737418235, more than 32 bits hold, so that row passes
    // only if the sum is taken in 64 bits.
    long long counts[5];
    const char* limit;  // in the refusal line; null: the policy passes
  } cases[] = {
      {"Lun without a file, 256",
       "Lun",
       5,
       nullptr,
       {250, 3, 1, 1, 1},
       nullptr},
      {"Lun without a file, 257", "Lun", 5, nullptr, {250, 3, 1, 1, 2}, "256"},
      {"Volume without the key, 257",
       "Volume",
       5,
       "max_snapshot_per_lun=1000\nmax_snapshots_per_lun=1000\n",
       {0, 0, 0, 0, 257},
       "256"},
      {"Lun key with the plural is not the Lun key",
       "Lun",
       5,
       "max_snapshots_per_lun=10\n",
       {256, 0, 0, 0, 0},
       nullptr},
      {"Lun key, at the limit",
       "Lun",
       5,
       "max_snapshot_per_lun=40\n",
       {10, 10, 10, 10, 0},
       nullptr},
      {"Lun key, above",
       "Lun",
       5,
       "max_snapshot_per_lun=40\n",
       {10, 10, 10, 10, 1},
       "40"},
      {"Volume key, above",
       "Volume",
       5,
       "max_snapshot_per_lun=1000\nmax_snapshots_per_volume=9\n",
       {1, 1, 1, 1, 6},
       "9"},
      {"leading digits",
       "Lun",
       5,
       "max_snapshot_per_lun=30days\n",
       {30, 0, 0, 0, 0},
       nullptr},
      {"leading digits, above",
       "Lun",
       5,
       "max_snapshot_per_lun=30days\n",
       {31, 0, 0, 0, 0},
       "30"},
      {"no digits, all zero",
       "Volume",
       5,
       "max_snapshots_per_volume=many\n",
       {0, 0, 0, 0, 0},
       nullptr},
      {"no digits, one",
       "Volume",
       5,
       "max_snapshots_per_volume=many\n",
       {0, 0, 0, 1, 0},
       "0"},
      {"blanks and a sign",
       "Lun",
       5,
       "max_snapshot_per_lun= +12\n",
       {12, 0, 0, 0, 0},
       nullptr},
      {"negative configuration",
       "Lun",
       5,
       "max_snapshot_per_lun=-3\n",
       {0, 0, 0, 0, 0},
       "-3"},
      {"empty value",
       "Lun",
       5,
       "max_snapshot_per_lun=\n",
       {256, 0, 0, 0, 1},
       "256"},
      {"largest counts fit a 64-bit sum",
       "Lun",
       5,
       "max_snapshot_per_lun=9223372036854775807\n",
       {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
       nullptr},
      {"Share, at the maximum",
       "Share",
       10,
       "max_snapshot_per_lun=1\n",
       {4, 3, 2, 1, 0},
       nullptr},
      {"Share, above", "Share", 10, nullptr, {4, 3, 2, 1, 1}, "10"},
      {"Share, negative maximum", "Share", -1, nullptr, {0, 0, 0, 0, 0}, "-1"},
  };
  for (const auto& c : cases) {
    FreshPlatform();
    // Lun and Volume get 500 so that a limit wrongly taken from here would show: the rows with a
    // sum of 257 would pass under 500 but must be refused under the fallback of 256.
    fake().SetSnapshotLimits(c.share_maximum, 500, 500);
    if (c.config != nullptr) SetConfig(fake(), c.config);
    Json::Value params;
    params["type"] = c.type;
    params["name"] = "t";
    params["policyType"] = 0;
    const char* names[] = {"hourly", "daily", "weekly", "monthly", "yearly"};
    for (int i = 0; i < 5; ++i) params[names[i]] = Json::Int64{c.counts[i]};
    const Answer answer = Call(DRRetentionSet_v1, params);
    const Json::Value stored = StoredPolicy(std::string(c.type) + "#", "t");
    // A passing policy must be stored without a log line. The other rows go on below, where a
    // refusal must give code 1003, one line and nothing stored.
    if (c.limit == nullptr) {
      EXPECT_TRUE(answer.success) << c.label;
      EXPECT_EQ(std::vector<std::string>{}, ModuleLines()) << c.label;
      EXPECT_FALSE(stored.isNull()) << c.label;
      continue;
    }
    EXPECT_EQ(1003, answer.code) << c.label;
    // The line shows the limit as the number that was applied, not as the configured text:
    // "30days" appears as 30 and "many" as 0.
    const std::string expected =
        "dr_retention.cpp Retention policy exceeds limit. type: [" +
        std::string(c.type) + "], limit: [" + c.limit + "], config: [" +
        std::to_string(c.counts[0]) + ", " + std::to_string(c.counts[1]) +
        ", " + std::to_string(c.counts[2]) + ", " +
        std::to_string(c.counts[3]) + ", " + std::to_string(c.counts[4]) + "]";
    EXPECT_EQ(std::vector<std::string>{expected}, ModuleLines()) << c.label;
    EXPECT_TRUE(stored.isNull()) << c.label;
  }
}

// "recently" is no part of the sum that is held to the limit: a given value is stored as it is, be
// it 0 or 100000 under a limit of 100. Only when it is missing does the kind's snapshot maximum
// take its place.
TEST_F(RetentionTest, SetStoresTheWholeRecord) {
  fake().SetSnapshotLimits(11, 22, 33);
  // 100 differs from the maxima 22 and 33, so a "recently" taken from the configuration instead of
  // the snapshot limits would show. It also leaves room for the Volume row, whose counts add up to
  // 25.
  SetConfig(fake(), "max_snapshot_per_lun=100\nmax_snapshots_per_volume=100\n");
  const struct {
    const char* label;
    const char* params;
    const char* record;
  } cases[] = {
      {"recently from the Share maximum",
       R"({"type":"Share","name":"s","policyType":0,"hourly":1,"daily":2,
           "weekly":3,"monthly":4,"yearly":0})",
       R"({"prefix":"Share#","name":"s","policyType":0,"hourly":1,"daily":2,
           "weekly":3,"monthly":4,"yearly":0,"recently":11})"},
      {"recently from the Lun maximum, not the configuration",
       R"({"type":"Lun","name":"l","policyType":0,"hourly":0,"daily":0,
           "weekly":0,"monthly":0,"yearly":0})",
       R"({"prefix":"Lun#","name":"l","policyType":0,"hourly":0,"daily":0,
           "weekly":0,"monthly":0,"yearly":0,"recently":22})"},
      {"recently from the Volume maximum",
       R"({"type":"Volume","name":"v","policyType":0,"hourly":5,"daily":5,
           "weekly":5,"monthly":5,"yearly":5})",
       R"({"prefix":"Volume#","name":"v","policyType":0,"hourly":5,
           "daily":5,"weekly":5,"monthly":5,"yearly":5,"recently":33})"},
      {"recently given above the limit is kept",
       R"({"type":"Lun","name":"l2","policyType":0,"hourly":1,"daily":1,
           "weekly":1,"monthly":1,"yearly":1,"recently":100000})",
       R"({"prefix":"Lun#","name":"l2","policyType":0,"hourly":1,"daily":1,
           "weekly":1,"monthly":1,"yearly":1,"recently":100000})"},
      {"recently 0 is kept",
       R"({"type":"Share","name":"s2","policyType":0,"hourly":1,"daily":1,
           "weekly":1,"monthly":1,"yearly":1,"recently":0})",
       R"({"prefix":"Share#","name":"s2","policyType":0,"hourly":1,
           "daily":1,"weekly":1,"monthly":1,"yearly":1,"recently":0})"},
      {"members beyond the policy are not stored",
       R"({"type":"Share","name":"s3","policyType":0,"hourly":1,"daily":1,
           "weekly":1,"monthly":1,"yearly":1,"extra":"x","type2":"Lun"})",
       R"({"prefix":"Share#","name":"s3","policyType":0,"hourly":1,
           "daily":1,"weekly":1,"monthly":1,"yearly":1,"recently":11})"},
  };
  for (const auto& c : cases) {
    const Json::Value params = ParseJson(c.params);
    const Answer answer = Call(DRRetentionSet_v1, params);
    EXPECT_TRUE(answer.success) << c.label;
    EXPECT_TRUE(answer.data.isNull()) << c.label;
    EXPECT_EQ(std::vector<std::string>{}, ModuleLines()) << c.label;
    const Json::Value record = ParseJson(c.record);
    // All rows share one platform, so each uses a target of its own; otherwise a record left by an
    // earlier row could stand in for one that was not stored.
    EXPECT_EQ(record, StoredPolicy(record["prefix"].asString(),
                                   record["name"].asString()))
        << c.label;
  }
}

TEST_F(RetentionTest, SetWithPolicyTypeZeroStartsNoRun) {
  // An attempted fork would fail and log "Fork failed.".
  fake().FailCall("NUBCProcForkChildNoWait", 1, kInjected);
  const Answer answer = Call(DRRetentionSet_v1, ValidSet());
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(std::vector<std::string>{}, ModuleLines());
  EXPECT_FALSE(StoredPolicy("Share#", "s1").isNull());
  EXPECT_EQ(0, CallCount(fake().calls(), "NUBCProcForkChildNoWait"));
}

// The run happens in the child, with raised ids, on the kind's registry:
// a target the registry does not hold is forgotten.
TEST_F(RetentionTest, SetRunsThePolicyInADetachedChildForEachKind) {
  // The last two rows register the target under another kind's prefix. The lookup for the
  // requested kind then finds nothing, and the run has to call that kind's delete function exactly
  // once; in the first three rows it must not call it.
  const struct {
    const char* type;
    const char* registered_prefix;  // the registry the target is added to
    bool removed;
  } cases[] = {
      {"Share", "Share#", false},   {"Lun", "Lun#", false},
      {"Volume", "Volume#", false}, {"Lun", "Share#", true},
      {"Volume", "Lun#", true},
  };
  // The start of the library's function names for each kind; "Get" and "Delete" are added below.
  // The names do not follow the type throughout: Lun goes with "iSCSI".
  const std::map<std::string, std::string> registry = {
      {"Share", "QUMORETAINERShareRetentionTarget"},
      {"Lun", "QUMORETAINERiSCSIRetentionTarget"},
      {"Volume", "QUMORETAINERVolumeRetentionTarget"}};
  for (const auto& c : cases) {
    FreshPlatform();
    const std::string label =
        std::string(c.type) + " registered as " + c.registered_prefix;
    fake().AddTarget(c.registered_prefix, "target 1");
    Json::Value params = ValidSet();
    params["type"] = c.type;
    params["name"] = "target 1";
    params["policyType"] = 3;
    const Answer answer = Call(DRRetentionSet_v1, params);
    EXPECT_TRUE(answer.success) << label;
    EXPECT_EQ(
        std::vector<std::string>{
            "info: dr_retention.cpp Retention run due to new retention "
            "setting."},
        ModuleLines())
        << label;
    // The child's run found the policy stored before it started.
    EXPECT_EQ(3,
              StoredPolicy(std::string(c.type) + "#", "target 1")["policyType"]
                  .asInt())
        << label;
    // The run's calls are made in another process, so they are fetched separately from the
    // parent's. By the time they are all here the child has ended, which the zombie check at the
    // end of the loop relies on.
    const std::vector<PlatformCall> child = fake().TakeChildCalls();
    const PlatformCall* run = OnlyCall(child, "QUMORETENTIONRunPolicy");
    ASSERT_NE(run, nullptr) << label;
    const std::string kind = registry.at(c.type);
    // The run is given the kind's own lookup and delete functions, which the fake records by name.
    // Passing those of another kind would make the run forget targets that still exist.
    EXPECT_EQ(run->args,
              (std::vector<std::string>{std::string(c.type) + "#", "target 1",
                                        kind + "Get", kind + "Delete", "0"}))
        << label;
    // Effective ids can only be raised by a process that has root to return to, so the id is
    // checked only when the test runs as root.
    if (getuid() == 0) {
      EXPECT_EQ(run->euid, 0u) << label;
    }
    ASSERT_NE(OnlyCall(child, kind + "Get"), nullptr) << label;
    EXPECT_EQ(OnlyCall(child, kind + "Get")->args[0], "target 1") << label;
    EXPECT_EQ(CallCount(child, kind + "Delete"), c.removed ? 1 : 0) << label;
    // The child is detached, so its end must leave nothing behind for this process to wait for. In
    // a long-lived host, each policy change would otherwise add a zombie.
    EXPECT_FALSE(HasZombieChild()) << label;
  }
}

// The priority and the text of each line of |lines| written by another
// process than this one, the line number taken off.
std::vector<std::string> ChildLines(
    const std::vector<qumo::test::SyslogFileLine>& lines) {
  // The file holds lines of both processes, told apart by pid. The line number is dropped so that
  // edits to the handlers do not break the comparison; a line that does not come from
  // dr_retention.cpp keeps its full text and so shows up as unexpected.
  std::vector<std::string> child;
  for (const auto& line : lines) {
    if (line.pid == getpid()) continue;
    std::string text;
    if (!qumo::test::DropLineNumber("dr_retention.cpp", line.line.text,
                                    &text)) {
      text = line.line.text;
    }
    child.push_back(std::to_string(line.line.priority) + " " + text);
  }
  return child;
}

// The detached child logs into its own copy of the capture; the capture's
// file brings its lines here. It starts with lowered effective ids, as in
// the host, so that its privileged section has something to raise; the
// store calls of the parent and of the child run raised, the others not.
TEST_F(RetentionTest, FailedRunIsLoggedByTheChildInsideItsSection) {
  if (geteuid() != 0 || getuid() != 0) {
    GTEST_SKIP() << "lowering the effective ids needs root";
  }
  fake().FailCall("QUMORETENTIONRunPolicy", 1, kInjected);
  // The child logs with lowered ids too.
  ASSERT_EQ(0, chmod(fake().ScratchDirectory().c_str(), 0711));
  const qumo::test::ScopedSyslogFile syslog_file(fake().ScratchDirectory() +
                                                 "/syslog.lines");
  Json::Value params = ValidSet();
  params["policyType"] = 2;
  // The group goes first: once the effective user is no longer root, the process may not switch to
  // a group that is not already among its ids. The -1 arguments leave the real and saved ids at
  // root, which is what makes the way back possible.
  ASSERT_EQ(0, setresgid(-1, 65534, -1));
  ASSERT_EQ(0, setresuid(-1, 65534, -1));
  const Answer answer = Call(DRRetentionSet_v1, params);
  // Root is taken back right after the call, user before group, so that the checks and the
  // clean-up of the scratch directory run as root again.
  ASSERT_EQ(0, setresuid(-1, 0, -1));
  ASSERT_EQ(0, setresgid(-1, 0, -1));
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(
      std::vector<std::string>{
          "info: dr_retention.cpp Retention run due to new retention setting."},
      ModuleLines());

  for (const PlatformCall& call : fake().calls()) {
    // True when the name starts with "QUMORETENTION"; the "QUMORETAINER" functions do not match.
    // Only these store calls may run as root. Every other call of the parent must still have the
    // lowered ids, so a section drawn too wide fails here as well as one that is missing.
    const bool store = call.function.rfind("QUMORETENTION", 0) == 0;
    EXPECT_EQ(call.euid, store ? 0u : 65534u) << call.function;
    EXPECT_EQ(call.egid, store ? 0u : 65534u) << call.function;
  }
  // The child has ended once its calls are all in.
  const std::vector<PlatformCall> child = fake().TakeChildCalls();
  // 38 is LOG_AUTH (32) with LOG_INFO (6), the priority of the id changes, and 3 is LOG_ERR. The
  // order is the point: group and user are raised, the failure is logged, and only then comes the
  // line written on leaving the section. A failure logged after leaving would come last.
  const std::vector<std::string> expected = {
      "38 dr_retention.cpp WARNING: setresgid(-1, 0, -1)",
      "38 dr_retention.cpp WARNING: setresuid(-1, 0, -1)",
      std::string("3 dr_retention.cpp Failed to QUMORETENTIONRunPolicy, "
                  "[Share#][s1].") +
          kInjectedPlace,
      "38 dr_retention.cpp WARNING: setresuid(-1, 0, -1)"};
  EXPECT_EQ(expected, ChildLines(syslog_file.Lines()));
  ASSERT_FALSE(child.empty());
  // The run is the child's first platform call, made with both ids already raised.
  EXPECT_EQ(child[0].function, "QUMORETENTIONRunPolicy");
  EXPECT_EQ(child[0].euid, 0u);
  EXPECT_EQ(child[0].egid, 0u);
  EXPECT_EQ(0, CallCount(child, "QUMORETAINERShareRetentionTargetGet"))
      << "a failed run looks up nothing";
  // The policy is stored before the run starts, so a failing run neither undoes it nor changes the
  // answer, which was a success.
  EXPECT_EQ(2, StoredPolicy("Share#", "s1")["policyType"].asInt());
  EXPECT_FALSE(HasZombieChild());
}

// The timezone methods do not limit the type to the three kinds: "volume", "Tape#" and even an
// empty type are stored under the type with "#" added. An empty timezone is a valid value too; it
// is only a missing one that is refused.
TEST_F(RetentionTest, TimezoneRecordRoundTrips) {
  const struct {
    const char* type;
    const char* name;
    const char* posix_tz;
    const char* prefix;
  } cases[] = {
      {"Share", "s", "CET-1CEST,M3.5.0,M10.5.0/3", "Share#"},
      {"Lun", "l", "UTC0", "Lun#"},
      {"volume", "v", "EST5EDT", "volume#"},
      {"Tape#", "t", "JST-9", "Tape##"},
      {"", "", "", "#"},
  };
  for (const auto& c : cases) {
    Json::Value params;
    params["type"] = c.type;
    params["name"] = c.name;
    params["posixTz"] = c.posix_tz;
    const Answer set = Call(DRRetentionSetTimezone_v1, params);
    EXPECT_TRUE(set.success) << c.type;
    EXPECT_TRUE(set.data.isNull()) << c.type;
    Json::Value expected(Json::objectValue);
    expected["prefix"] = c.prefix;
    expected["name"] = c.name;
    expected["posixTz"] = c.posix_tz;
    EXPECT_EQ(expected, StoredTimezone(c.prefix, c.name)) << c.type;
    // Without posixTz the same parameters form the matching get request, so both requests are
    // certain to name the same target.
    params.removeMember("posixTz");
    const Answer get = Call(DRRetentionGetTimezone_v1, params);
    EXPECT_TRUE(get.success) << c.type;
    EXPECT_EQ(expected, get.data) << c.type;
    EXPECT_EQ(std::vector<std::string>{}, ModuleLines()) << c.type;
  }
}

TEST_F(RetentionTest, GetTimezoneWithoutARecordAnswersAnEmptyTimezone) {
  const Answer answer = Call(DRRetentionGetTimezone_v1,
                             ParseJson(R"({"type":"Share","name":"s"})"));
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(ParseJson(R"({"prefix":"Share#","name":"s","posixTz":""})"),
            answer.data);
  // The empty timezone exists only in the answer. A read must not store it, or a target that was
  // never configured would look as if it had been.
  EXPECT_TRUE(StoredTimezone("Share#", "s").isNull());
}

TEST_F(RetentionTest, GetTimezoneAnswersTheStoredRecordWhole) {
  const char* cases[] = {
      R"({"prefix":"Share#","name":"a","posixTz":"UTC0","since":17,
          "more":[true]})",
      R"({"prefix":"Share#","name":"b"})",
  };
  // The records are stored through the library to get shapes the set handler does not write. The
  // second one has no posixTz, and the answer must lack it too: the empty timezone is for a
  // missing record, not for a missing member.
  for (const char* record_text : cases) {
    const Json::Value record = ParseJson(record_text);
    ASSERT_EQ(0,
              QUMORETENTIONJsonSetPolicyTimezone(ToJsonText(record).c_str()));
    Json::Value params;
    params["type"] = "Share";
    params["name"] = record["name"];
    const Answer answer = Call(DRRetentionGetTimezone_v1, params);
    EXPECT_TRUE(answer.success) << record_text;
    EXPECT_EQ(record, answer.data) << record_text;
  }
}

TEST_F(RetentionTest, TimezoneMethodsRefuseInvalidParameters) {
  // A call into the library would fail loudly with another code.
  fake().FailCall("QUMORETENTIONJsonGetPolicyTimezone", 1, kInjected);
  // Both library functions are set to fail because the table mixes get and set requests.
  fake().FailCall("QUMORETENTIONJsonSetPolicyTimezone", 1, kInjected);
  const struct {
    Handler handler;
    const char* params;
  } cases[] = {
      {DRRetentionGetTimezone_v1, R"({"name":"a"})"},
      {DRRetentionGetTimezone_v1, R"({"type":1,"name":"a"})"},
      {DRRetentionGetTimezone_v1, R"({"type":"Share"})"},
      {DRRetentionGetTimezone_v1, R"({"type":"Share","name":null})"},
      {DRRetentionGetTimezone_v1, R"({"type":"Share","name":["a"]})"},
      {DRRetentionSetTimezone_v1, R"({"name":"a","posixTz":"UTC0"})"},
      {DRRetentionSetTimezone_v1, R"({"type":true,"name":"a","posixTz":"U"})"},
      {DRRetentionSetTimezone_v1, R"({"type":"Share","posixTz":"UTC0"})"},
      {DRRetentionSetTimezone_v1, R"({"type":"Share","name":2,"posixTz":"U"})"},
      {DRRetentionSetTimezone_v1, R"({"type":"Share","name":"a"})"},
      {DRRetentionSetTimezone_v1, R"({"type":"Share","name":"a","posixTz":0})"},
      {DRRetentionSetTimezone_v1,
       R"({"type":"Share","name":"a","posixTz":null})"},
  };
  for (const auto& c : cases) {
    const Answer answer = Call(c.handler, ParseJson(c.params));
    EXPECT_FALSE(answer.success) << c.params;
    EXPECT_EQ(1001, answer.code) << c.params;
    EXPECT_EQ(std::vector<std::string>{}, ModuleLines()) << c.params;
  }
  EXPECT_EQ(std::vector<std::string>{}, fake().CallNames());
}

// A name crosses several borders on its way: request, JSON id, stored record, answer and the plain
// argument of the run. A missing or doubled escape at one of them would change the quotes, the
// backslash, the tab or the name that itself looks like JSON.
TEST_F(RetentionTest, NameWithSpacesQuotesAndNonAsciiComesBackUnchanged) {
  const std::string names[] = {
      "my \"quoted\" share", "  leading and trailing  ", "Grüße – 日本語 ✓",
      "back\\slash / tab\t end", "{\"looks\":\"like json\"}"};
  for (const std::string& name : names) {
    // A new platform for each name keeps the child's calls apart, so that OnlyCall finds this
    // name's run alone.
    FreshPlatform();
    // Registered under the same raw name, so the run's lookup succeeds only if the name reached it
    // unchanged. With an altered name the target would seem gone and be deleted, which the last
    // check of the loop would catch.
    fake().AddTarget("Lun#", name);
    Json::Value params = ValidSet();
    params["type"] = "Lun";
    params["name"] = name;
    // Any type but 0 would do to start a run; 1 is also what the get request below expects to read
    // back.
    params["policyType"] = 1;
    EXPECT_TRUE(Call(DRRetentionSet_v1, params).success) << name;
    EXPECT_EQ(name, StoredPolicy("Lun#", name)["name"].asString()) << name;

    Json::Value id;
    id["type"] = "Lun";
    id["name"] = name;
    const Answer policy = Call(DRRetentionGet_v1, id);
    EXPECT_EQ(name, policy.data["name"].asString()) << name;
    EXPECT_EQ(1, policy.data["policyType"].asInt()) << name;

    Json::Value timezone = id;
    timezone["posixTz"] = "UTC0";
    EXPECT_TRUE(Call(DRRetentionSetTimezone_v1, timezone).success) << name;
    EXPECT_EQ(name, Call(DRRetentionGetTimezone_v1, id).data["name"].asString())
        << name;

    const std::vector<PlatformCall> child = fake().TakeChildCalls();
    const PlatformCall* run = OnlyCall(child, "QUMORETENTIONRunPolicy");
    ASSERT_NE(run, nullptr) << name;
    EXPECT_EQ(name, run->args[1]) << name;
    EXPECT_EQ(0, CallCount(child, "QUMORETAINERiSCSIRetentionTargetDelete"))
        << name << ": the target is present";
    // Takes and drops the line about the started run, which this test does not compare.
    ModuleLines();
  }
}

}  // namespace
}  // namespace dr
