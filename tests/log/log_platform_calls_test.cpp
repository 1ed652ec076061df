// The order in which "list" and "export" call the log store and the base
// library. This program defines the platform functions of the read itself:
// each records its name and passes the call on to the platform library
// (the next definition, found with dlsym), so the module's calls are seen
// where they cross into the platform.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log/dr_log.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "tests/support/state_root.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

template <typename Function>
Function Next(const char* name) {
  void* next = dlsym(RTLD_NEXT, name);
  if (next == nullptr) abort();
  return reinterpret_cast<Function>(next);
}

}  // namespace

extern "C" {

int QUMOLogFilePathGet(int kind, char* path, size_t size) {
  Calls().push_back("QUMOLogFilePathGet");
  static const auto next =
      Next<int (*)(int, char*, size_t)>("QUMOLogFilePathGet");
  return next(kind, path, size);
}

const char* QUMOLogConvertTime1(time_t when) {
  Calls().push_back("QUMOLogConvertTime1");
  static const auto next = Next<const char* (*)(time_t)>("QUMOLogConvertTime1");
  return next(when);
}

int NUBCFileITmpName(const char* prefix, char* name, size_t size) {
  Calls().push_back("NUBCFileITmpName");
  static const auto next =
      Next<int (*)(const char*, char*, size_t)>("NUBCFileITmpName");
  return next(prefix, name, size);
}

int QUMOLogGet1(int kind, const char* file, const char* lang) {
  Calls().push_back("QUMOLogGet1");
  static const auto next =
      Next<int (*)(int, const char*, const char*)>("QUMOLogGet1");
  return next(kind, file, lang);
}

}  // extern "C"

namespace {

using Handler = void (*)(QUMO::APIRequest*, QUMO::APIResponse*);
using CallNames = std::vector<std::string>;

const char kExists[] = "QUMOLogFilePathGet";
const char kConvert[] = "QUMOLogConvertTime1";
const char kName[] = "NUBCFileITmpName";
const char kDump[] = "QUMOLogGet1";

constexpr time_t kJan2024 = 1704067200;

// The export's download goes to standard output; it is not looked at here.
class StdoutToDevNull {
 public:
  StdoutToDevNull() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    FILE* null = freopen("/dev/null", "w", stdout);
    if (null == nullptr) abort();
  }
  ~StdoutToDevNull() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(LogPlatformCallsTest, DateBoundsAreConvertedOnceBeforeTheDump) {
  const qumo::test::ScopedStateRoot root;
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, kJan2024, "alice", "started"),
            0);
  const struct {
    const char* name;
    Handler handler;
    Json::Value params;
    CallNames calls;
  } cases[] = {
      {"list, both bounds",
       DRLogList_v1,
       [] {
         Json::Value params(Json::objectValue);
         params["datefrom"] = Json::Int64{kJan2024 - 60};
         params["dateto"] = Json::Int64{kJan2024 + 60};
         return params;
       }(),
       {kExists, kConvert, kConvert, kName, kDump}},
      {"list, upper bound only",
       DRLogList_v1,
       [] {
         Json::Value params(Json::objectValue);
         params["dateto"] = Json::Int64{kJan2024 + 60};
         return params;
       }(),
       {kExists, kConvert, kName, kDump}},
      {"list, no bound",
       DRLogList_v1,
       Json::Value(Json::objectValue),
       {kExists, kName, kDump}},
      {"export, both bounds",
       DRLogExport_v1,
       [] {
         Json::Value params(Json::objectValue);
         params["datefrom"] = Json::Int64{kJan2024 - 60};
         params["dateto"] = Json::Int64{kJan2024 + 60};
         params["exporttype"] = "csv";
         return params;
       }(),
       {kExists, kConvert, kConvert, kName, kDump}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QUMO::APIRequest request(c.params);
    QUMO::APIResponse response;
    Calls().clear();
    {
      const StdoutToDevNull quiet;
      c.handler(&request, &response);
    }
    EXPECT_EQ(Calls(), c.calls);
    if (response.IsOutputEnabled()) {
      EXPECT_TRUE(response.IsSuccess());
      EXPECT_EQ(response.Data()["total"], 1);
    }
  }
}

}  // namespace
