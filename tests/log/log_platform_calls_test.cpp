// The order in which "list" and "export" call the log store and the base
// library, and which of those calls run with raised ids, as the fake
// platform records them.
#include <gtest/gtest.h>
#include <json/value.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log/dr_log.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/support/user_namespace.h"

namespace {

using Handler = void (*)(QUMO::APIRequest*, QUMO::APIResponse*);
using CallNames = std::vector<std::string>;

// These four names are matched as text against the calls the fake records, so each must equal the
// recorded function name exactly.
const char kExists[] = "QUMOLogFilePathGet";
const char kConvert[] = "QUMOLogConvertTime1";
const char kName[] = "NUBCFileITmpName";
const char kDump[] = "QUMOLogGet1";

// 2024/01/01 00:00:00 UTC, the time of the one record the tests store.
constexpr time_t kJan2024 = 1704067200;

// The export's download goes to standard output; it is not looked at here.
class StdoutToDevNull {
 public:
  StdoutToDevNull() {
    // Text buffered so far is written to the real output before the stream is pointed elsewhere.
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    FILE* null = freopen("/dev/null", "w", stdout);
    if (null == nullptr) abort();
  }
  ~StdoutToDevNull() {
    // What the handler left in the buffer must go while descriptor 1 is still /dev/null; flushed
    // after the dup2, it would land in the test's own output.
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// The bounds lie a minute either side of the record, 1704067140 and 1704067260, so it passes both.
// A bound not asked for is left out of the parameters altogether, not sent as zero.
Json::Value Bounds(bool from, bool to) {
  Json::Value params(Json::objectValue);
  if (from) params["datefrom"] = Json::Int64{kJan2024 - 60};
  if (to) params["dateto"] = Json::Int64{kJan2024 + 60};
  return params;
}

TEST(LogPlatformCallsTest, DateBoundsAreConvertedOnceBeforeTheDump) {
  qumo::test::FakePlatform fake;
  fake.SetLogRecords({{"1", "2024/01/01 00:00:00", "alice", "started"}});
  const struct {
    const char* name;
    Handler handler;
    Json::Value params;
    CallNames calls;
  } cases[] = {
      {"list, both bounds",
       DRLogList_v1,
       Bounds(true, true),
       {kExists, kConvert, kConvert, kName, kDump}},
      {"list, upper bound only",
       DRLogList_v1,
       Bounds(false, true),
       {kExists, kConvert, kName, kDump}},
      {"list, no bound",
       DRLogList_v1,
       Bounds(false, false),
       {kExists, kName, kDump}},
      {"export, both bounds",
       DRLogExport_v1,
       [] {
         Json::Value params = Bounds(true, true);
         params["exporttype"] = "csv";
         return params;
       }(),
       {kExists, kConvert, kConvert, kName, kDump}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QUMO::APIRequest request(c.params);
    QUMO::APIResponse response;
    // One fake serves every case, so calls left from the case before would spoil the comparison.
    fake.ClearCalls();
    {
      // The inner scope ends the redirection before the expectations run, so that their failure
      // messages are seen.
      const StdoutToDevNull quiet;
      c.handler(&request, &response);
    }
    EXPECT_EQ(fake.CallNames(), c.calls);
    // A response with its output disabled carries no result to look at, so only the call order is
    // checked for it.
    if (response.IsOutputEnabled()) {
      EXPECT_TRUE(response.IsSuccess());
      EXPECT_EQ(response.Data()["total"], 1);
    }
  }
}

// The dump the module asks for goes to the file it was just given, in the
// log store's language.
TEST(LogPlatformCallsTest, TheDumpIsWrittenIntoTheNamedTemporaryFile) {
  qumo::test::FakePlatform fake;
  fake.SetLogRecords({{"1", "2024/01/01 00:00:00", "alice", "started"}});
  QUMO::APIRequest request{Json::Value(Json::objectValue)};
  QUMO::APIResponse response;
  DRLogList_v1(&request, &response);
  ASSERT_TRUE(response.IsSuccess());
  const std::vector<qumo::test::PlatformCall>& calls = fake.calls();
  // With no date bound there is no conversion: the calls are the path lookup, the temporary name
  // and the dump, at 0, 1 and 2.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].args[0], "/tmp/qumolog");
  EXPECT_EQ(calls[2].args[0], "9");
  EXPECT_EQ(calls[2].args[2], "enu");
  // rfind from position 0 finds the prefix only at the start, so this asks that the path begins
  // with it and leaves the ending free.
  EXPECT_EQ(calls[2].args[1].rfind(fake.ScratchDirectory() + "/qumolog", 0), 0u)
      << calls[2].args[1];
  EXPECT_NE(access(calls[2].args[1].c_str(), F_OK), 0)
      << "the dump is removed after the query";
}

// Started with lowered effective ids, as the host calls them, the methods
// make every call into the log store with raised ids, and leave the ids
// as they found them.
TEST(LogPlatformCallsTest, EveryLogStoreCallRunsRaisedAndTheIdsComeBack) {
  std::string why;
  if (!qumo::test::RunAsRoot(&why)) {
    GTEST_SKIP() << "changing effective ids needs root: " << why;
  }
  qumo::test::FakePlatform fake;
  fake.SetLogRecords({{"1", "2024/01/01 00:00:00", "alice", "started"}});
  Json::Value export_params = Bounds(true, true);
  export_params["exporttype"] = "csv";
  const struct {
    const char* name;
    Handler handler;
    Json::Value params;
  } cases[] = {
      {"list", DRLogList_v1, Bounds(true, true)},
      {"export", DRLogExport_v1, export_params},
      {"clear", DRLogClear_v1, Json::Value(Json::objectValue)},
  };
  const uid_t kNobody = 65534;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QUMO::APIRequest request(c.params);
    QUMO::APIResponse response;
    fake.ClearCalls();
    // Starting at 0 rather than kNobody, the ids cannot pass the checks below unless they were
    // really read after the handler.
    uid_t euid_after = 0;
    gid_t egid_after = 0;
    {
      const StdoutToDevNull quiet;
      // The group goes first, since lowering the effective user id takes away the right to set an
      // arbitrary group. The -1 arguments leave the real and saved ids at root, which is what lets
      // the ids be raised again.
      ASSERT_EQ(setresgid(-1, kNobody, -1), 0);
      ASSERT_EQ(setresuid(-1, kNobody, -1), 0);
      c.handler(&request, &response);
      euid_after = geteuid();
      egid_after = getegid();
      ASSERT_EQ(setresuid(-1, 0, -1), 0);
      ASSERT_EQ(setresgid(-1, 0, -1), 0);
    }
    EXPECT_EQ(euid_after, kNobody);
    EXPECT_EQ(egid_after, kNobody);
    // With no calls recorded the loop below would pass without checking anything.
    ASSERT_FALSE(fake.calls().empty());
    for (const qumo::test::PlatformCall& call : fake.calls()) {
      EXPECT_EQ(call.euid, 0u) << call.function;
      EXPECT_EQ(call.egid, 0u) << call.function;
    }
    EXPECT_TRUE(response.IsSuccess() || !response.IsOutputEnabled());
  }
}

}  // namespace
