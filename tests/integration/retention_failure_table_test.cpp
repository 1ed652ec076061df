// The retention failure rows that every layer shares
// (tests/support/retention_failures.json), called in-process against the
// stand-in appliance, whose fault switch and fixture the table is written
// for.
#include <gtest/gtest.h>
#include <json/value.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "retention/dr_retention.h"
#include "retention/retention_target.h"
#include "tests/support/appliance_records.h"
#include "tests/support/module_lines.h"
#include "tests/support/retention_failures.h"
#include "tests/support/state_root.h"
#include "tests/support/syslog_capture.h"

namespace dr {
namespace {

using qumo::test::RetentionRuns;
using qumo::test::ScopedFault;
using qumo::test::ScopedStateRoot;
using Handler = void (*)(QUMO::APIRequest*, QUMO::APIResponse*);

std::vector<std::string> ModuleLines() {
  return qumo::test::ModuleLines("dr_retention.cpp",
                                 qumo::test::OtherLines::kShown);
}

// "[0x00FF FILE:LINE]" for the fault the switch injected last.
std::string InjectedError() {
  EXPECT_EQ(QUMO_ERR_FAULT_INJECTED, NUBCErrGet());
  return qumo::test::ErrorStatePlace();
}

struct Answer {
  bool success;
  int code;
  Json::Value data;
};

Answer Call(Handler handler, const Json::Value& params) {
  QUMO::APIRequest request(params);
  QUMO::APIResponse response;
  handler(&request, &response);
  EXPECT_TRUE(response.IsAnswered());
  if (response.IsSuccess()) return {true, 0, response.Data()};
  EXPECT_TRUE(response.Data().isNull());
  return {false, response.ErrorCode(), Json::Value()};
}

Json::Value StoredPolicy(const std::string& prefix, const std::string& name) {
  Json::Value id;
  id["prefix"] = prefix;
  id["name"] = name;
  char* text = nullptr;
  const int result =
      QUMORETENTIONJsonGetPolicyInfo(ToJsonText(id).c_str(), &text);
  const std::string copy = text != nullptr ? text : "";
  free(text);
  EXPECT_GE(result, 0) << "the library could not be read";
  return result == 0 ? qumo::test::ParseJson(copy) : Json::Value();
}

Handler HandlerOf(const std::string& method) {
  if (method == "get") return DRRetentionGet_v1;
  if (method == "get_timezone") return DRRetentionGetTimezone_v1;
  if (method == "set") return DRRetentionSet_v1;
  return DRRetentionSetTimezone_v1;
}

// The failure rows every layer shares: the answer and the lines, the place
// of an injected fault being the one the error state holds after the call,
// the policy a row stores, and no run.
TEST(RetentionFailureTableTest, AnswerAndLines) {
  for (const qumo::test::RetentionFailure& row :
       qumo::test::RetentionFailures()) {
    const ScopedStateRoot root;
    qumo::test::WriteRetentionFixture(root);
    qumo::test::ClearSyslogLines();
    const ScopedFault fault(row.fault);
    const Answer answer = Call(HandlerOf(row.method), row.params);
    EXPECT_EQ(row.code == 0, answer.success) << row.label;
    EXPECT_EQ(row.code, answer.code) << row.label;
    EXPECT_TRUE(answer.data.isNull()) << row.label;
    std::vector<std::string> expected;
    for (const std::string& line : row.lines) {
      const bool injected = qumo::test::WithInjectedPlace(line, "") != line;
      expected.push_back(
          injected ? qumo::test::WithInjectedPlace(line, InjectedError())
                   : line);
    }
    EXPECT_EQ(expected, qumo::test::MaskedAsTheTable(row, ModuleLines()))
        << row.label;
    if (!row.stored.isNull()) {
      EXPECT_EQ(row.stored, StoredPolicy("Lun#", "lun1")) << row.label;
    }
    EXPECT_EQ(0u, RetentionRuns().size()) << row.label;
  }
}

}  // namespace
}  // namespace dr
