// The retention methods end to end through the host program while the
// retention library, the base library or the configuration fails: the
// answer and the line of each failure, nothing stored lost or changed by a
// refused or failed request, and no child process left after a set.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "tests/faults/host_run.h"
#include "tests/support/appliance_records.h"
#include "tests/support/state_root.h"

namespace {

using qumo_test::ErrorAnswer;
using qumo_test::MaskErrorPlace;
using qumo_test::ParseJson;
using qumo_test::RetentionRuns;
using qumo_fault_test::AskHost;
using qumo_fault_test::ErrorStateAfter;
using qumo_fault_test::HostRun;
using qumo_fault_test::NoChildLeft;
using qumo_test::ScopedFault;
using qumo_test::ScopedStateRoot;
using Read = int (*)(const char*, char**);

constexpr char kPolicy[] =
    R"({"prefix":"Lun#","name":"lun1","policyType":0,"hourly":1,"daily":1,)"
    R"("weekly":1,"monthly":1,"yearly":1,"recently":5})";
constexpr char kTimezone[] =
    R"({"prefix":"Lun#","name":"lun1","posixTz":"UTC0"})";
constexpr char kDamagedPolicy[] = R"({"hourly":)";
constexpr char kDamagedTimezone[] = "UTC0";
constexpr char kLunId[] = R"([{"name":"lun1","prefix":"Lun#"}])";
constexpr char kSuccess[] = R"({"success":true,"data":null})";

// The text the library holds for a target, "<none>" or "<failed>".
std::string Stored(Read read, const std::string& prefix,
                   const std::string& name) {
  const std::string id =
      R"({"prefix":")" + prefix + R"(","name":")" + name + R"("})";
  char* text = nullptr;
  const int result = read(id.c_str(), &text);
  std::string stored = result == 0 && text != nullptr ? text
                       : result == 1                  ? "<none>"
                                                      : "<failed>";
  free(text);
  return stored;
}

std::string StoredPolicy(const std::string& name) {
  return Stored(QUMORETENTIONJsonGetPolicyInfo, "Lun#", name);
}

// Everything a request could lose or change: the four records and the
// record of runs.
std::string StoredState() {
  return StoredPolicy("lun1") + "\n" + StoredPolicy("damaged") + "\n" +
         Stored(QUMORETENTIONJsonGetPolicyTimezone, "Lun#", "lun1") + "\n" +
         Stored(QUMORETENTIONJsonGetPolicyTimezone, "Lun#", "damaged") + "\n" +
         Json::FastWriter().write(RetentionRuns());
}

// A LUN with a policy and a time zone, one whose stored records are
// damaged, and a configured limit of 10 snapshots per LUN.
void Populate(const ScopedStateRoot& root) {
  ASSERT_EQ(0, QUMOTargetAdd(QUMO_TARGET_LUN, "lun1"));
  ASSERT_EQ(0, QUMORETENTIONJsonSetPolicyInfo(kPolicy));
  ASSERT_EQ(0, QUMORETENTIONJsonSetPolicyTimezone(kTimezone));
  ASSERT_EQ(0, QUMORetentionRawRecordSet(QUMO_RETENTION_POLICY_RECORD, "Lun#",
                                         "damaged", kDamagedPolicy));
  ASSERT_EQ(0, QUMORetentionRawRecordSet(QUMO_RETENTION_TIMEZONE_RECORD,
                                         "Lun#", "damaged", kDamagedTimezone));
  root.WriteFile("etc.defaults/qumoinfo.conf", "max_snapshot_per_lun=10\n");
}

// Where the stand-in reports the fault the switch injects into |function|.
std::string InjectedInto(const char* function) {
  return ErrorStateAfter([function] {
    const ScopedFault fault(function);
    char* text = nullptr;
    const std::string name = function;
    if (name == "QUMORETENTIONJsonGetPolicyInfo") {
      QUMORETENTIONJsonGetPolicyInfo("{}", &text);
    } else if (name == "QUMORETENTIONJsonGetPolicyTimezone") {
      QUMORETENTIONJsonGetPolicyTimezone("{}", &text);
    } else if (name == "QUMORETENTIONJsonSetPolicyInfo") {
      QUMORETENTIONJsonSetPolicyInfo("{}");
    } else if (name == "QUMORETENTIONJsonSetPolicyTimezone") {
      QUMORETENTIONJsonSetPolicyTimezone("{}");
    } else {
      QUMORETENTIONRunPolicy("Lun#", "lun1", QUMORETAINERiSCSIRetentionTargetGet,
                             QUMORETAINERiSCSIRetentionTargetDelete, 0);
    }
  });
}

// Where the stand-in reports a run whose registry operation failed.
std::string RegistryOperationFailed() {
  const ScopedStateRoot scratch;
  return ErrorStateAfter([] {
    QUMORETENTIONRunPolicy(
        "Lun#", "lun1", [](const char*) { return -1; },
        [](const char*) { return 0; }, 0);
  });
}

// A policy whose counts add up to the configured limit.
std::vector<std::string> SetParams(std::vector<std::string> changed) {
  std::vector<std::string> params = {"type=Lun",  "name=lun1", "policyType=1",
                                     "hourly=2",  "daily=2",   "weekly=2",
                                     "monthly=2", "yearly=2"};
  for (const std::string& change : changed) {
    const std::string key = change.substr(0, change.find('=') + 1);
    bool replaced = false;
    for (std::string& param : params) {
      if (param.compare(0, key.size(), key) == 0) {
        param = change;
        replaced = true;
      }
    }
    if (!replaced) params.push_back(change);
  }
  return params;
}

std::vector<std::string> Without(const std::string& key,
                                 std::vector<std::string> params) {
  std::vector<std::string> kept;
  for (const std::string& param : params) {
    if (param.compare(0, key.size() + 1, key + "=") != 0) kept.push_back(param);
  }
  return kept;
}

class RetentionFaultTest : public ::testing::Test {
 protected:
  // A retention run's detached child ends as a child of the test.
  void SetUp() override { qumo_fault_test::AdoptOrphans(); }
  void TearDown() override { qumo_fault_test::ReapChildren(); }
};

// Requests answered without storing anything: an error, or a read.
TEST_F(RetentionFaultTest, RefusedOrFailedRequestChangesNothing) {
  const std::string stored_record =
      R"({"daily":2,"hourly":2,"monthly":2,"name":"lun1","policyType":1,)"
      R"("prefix":"Lun#","recently":256,"weekly":2,"yearly":2})";
  const struct {
    const char* label;
    const char* method;
    std::vector<std::string> params;
    const char* fault;
    std::string answer;
    std::vector<std::string> lines;
  } cases[] = {
      {"get without name", "get", {"type=Lun"}, "", ErrorAnswer(1001), {}},
      {"get, library failing", "get", {"type=Lun", "name=lun1"},
       "QUMORETENTIONJsonGetPolicyInfo", ErrorAnswer(1002),
       {std::string("dr_retention.cpp Failed to QUMORETENTIONJsonGetPolicyInfo,"
                    " id: ") +
        kLunId + InjectedInto("QUMORETENTIONJsonGetPolicyInfo")}},
      {"get, library result 2", "get", {"type=Lun", "name=lun1"},
       "QUMORETENTIONJsonGetPolicyInfo=2", kSuccess, {}},
      {"get, stored text not JSON", "get", {"type=Lun", "name=damaged"}, "",
       ErrorAnswer(1002),
       {std::string("dr_retention.cpp Failed to parse JSON from string: [") +
        kDamagedPolicy + "]"}},
      {"get_timezone with a number as name", "get_timezone",
       {"type=Lun", "name=5"}, "", ErrorAnswer(1001), {}},
      {"get_timezone, library failing", "get_timezone",
       {"type=Lun", "name=lun1"}, "QUMORETENTIONJsonGetPolicyTimezone",
       ErrorAnswer(1002),
       {std::string("dr_retention.cpp Failed to "
                    "QUMORETENTIONJsonGetPolicyTimezone, id: ") +
        kLunId + InjectedInto("QUMORETENTIONJsonGetPolicyTimezone")}},
      {"get_timezone, library result 2", "get_timezone",
       {"type=Lun", "name=lun1"}, "QUMORETENTIONJsonGetPolicyTimezone=2",
       kSuccess, {}},
      {"get_timezone, stored text not JSON", "get_timezone",
       {"type=Lun", "name=damaged"}, "", ErrorAnswer(1002),
       {std::string("dr_retention.cpp Failed to parse JSON from string: [") +
        kDamagedTimezone + "]"}},
      {"set without yearly", "set", Without("yearly", SetParams({})), "",
       ErrorAnswer(1001), {}},
      {"set with a negative recently", "set", SetParams({"recently=-1"}), "",
       ErrorAnswer(1001), {}},
      {"set with a negative count that would fit the limit", "set",
       SetParams({"hourly=4", "daily=-1"}), "", ErrorAnswer(1001), {}},
      {"set, type in other letters", "set", SetParams({"type=lun"}), "",
       ErrorAnswer(1001), {"dr_retention.cpp Bad type parameter: [lun]"}},
      {"set above the configured limit", "set", SetParams({"hourly=3"}), "",
       ErrorAnswer(1003),
       {"dr_retention.cpp Retention policy exceeds limit. type: [Lun], "
        "limit: [10], config: [3, 2, 2, 2, 2]"}},
      {"set above 256, configuration unreadable", "set",
       SetParams({"hourly=249"}), "NUBCFileGetKeyValue", ErrorAnswer(1003),
       {"dr_retention.cpp Retention policy exceeds limit. type: [Lun], "
        "limit: [256], config: [249, 2, 2, 2, 2]"}},
      {"set, store failing", "set", SetParams({}),
       "QUMORETENTIONJsonSetPolicyInfo", ErrorAnswer(1003),
       {"dr_retention.cpp Failed to QUMORETENTIONJsonSetPolicyInfo, [" +
        stored_record + "]" + InjectedInto("QUMORETENTIONJsonSetPolicyInfo")}},
      {"set_timezone without posixTz", "set_timezone",
       {"type=Lun", "name=lun1"}, "", ErrorAnswer(1001), {}},
      {"set_timezone, store failing", "set_timezone",
       {"type=Lun", "name=lun1", "posixTz=JST-9"},
       "QUMORETENTIONJsonSetPolicyTimezone", ErrorAnswer(1003),
       {std::string("dr_retention.cpp Failed to "
                    "QUMORETENTIONJsonSetPolicyTimezone, ") +
        R"([{"name":"lun1","posixTz":"JST-9","prefix":"Lun#"}])" +
        InjectedInto("QUMORETENTIONJsonSetPolicyTimezone")}},
  };
  for (const auto& c : cases) {
    const ScopedStateRoot root;
    Populate(root);
    const std::string before = StoredState();
    const HostRun run =
        AskHost("Retention", c.method, c.params, {{"QUMO_FAIL", c.fault}});
    EXPECT_EQ(run.exit_status, 0) << c.label << ": " << run.err;
    EXPECT_EQ(ParseJson(run.out), ParseJson(c.answer)) << c.label;
    EXPECT_EQ(run.lines, c.lines) << c.label;
    EXPECT_EQ(StoredState(), before) << c.label;
    EXPECT_TRUE(NoChildLeft()) << c.label << ": no run may start";
    qumo_fault_test::ReapChildren();
  }
}

// A set that stores, and whose run cannot start or fails in the detached
// child: the answer is success, the policy is stored, the child (if any)
// logs the failure and ends with status 0, and nothing else is left.
TEST_F(RetentionFaultTest, StoredPolicyWhoseRunFails) {
  const std::string callback_failed = RegistryOperationFailed();
  const std::string started = "dr_retention.cpp Retention run due to new "
                              "retention setting.";
  const struct {
    const char* label;
    const char* fault;
    const char* name;  // "gone" is not registered
    int policy_type;
    int hourly;
    std::vector<std::string> lines;
    bool child;
    std::vector<std::string> child_lines;
    const char* outcome;  // of the recorded run; null: no run recorded
  } cases[] = {
      {"configuration unreadable, at the default limit", "NUBCFileGetKeyValue",
       "lun1", 0, 248, {}, false, {}, nullptr},
      {"fork failing", "NUBCProcForkChildNoWait", "lun1", 1, 2,
       {"dr_retention.cpp Fork failed."}, false, {}, nullptr},
      {"run failing", "QUMORETENTIONRunPolicy", "lun1", 1, 2, {started}, true,
       {"dr_retention.cpp Failed to QUMORETENTIONRunPolicy, [Lun#][lun1]." +
        InjectedInto("QUMORETENTIONRunPolicy")},
       nullptr},
      {"registry lookup failing", "QUMORETAINERiSCSIRetentionTargetGet",
       "lun1", 1, 2, {started}, true,
       {"dr_retention.cpp Failed to QUMORETENTIONRunPolicy, [Lun#][lun1]." +
        callback_failed},
       "lookup_failed"},
      {"registry removal failing", "QUMORETAINERiSCSIRetentionTargetDelete",
       "gone", 1, 2, {started}, true,
       {"dr_retention.cpp Failed to QUMORETENTIONRunPolicy, [Lun#][gone]." +
        callback_failed},
       "removal_failed"},
  };
  for (const auto& c : cases) {
    const ScopedStateRoot root;
    Populate(root);
    const std::string child_err = root.Path("child.err");
    root.WriteFile("child.err", "");
    // The host forks with its own, unprivileged ids.
    ASSERT_EQ(chmod(child_err.c_str(), 0666), 0);
    const std::string name = c.name;
    const HostRun run = AskHost(
        "Retention", "set",
        SetParams({"name=" + name, "policyType=" + std::to_string(c.policy_type),
                   "hourly=" + std::to_string(c.hourly)}),
        {{"QUMO_FAIL", c.fault}, {"QUMO_CHILD_STDERR", child_err}});
    EXPECT_EQ(run.exit_status, 0) << c.label << ": " << run.err;
    EXPECT_EQ(ParseJson(run.out), ParseJson(kSuccess)) << c.label;
    EXPECT_EQ(run.lines, c.lines) << c.label;
    if (c.child) {
      EXPECT_EQ(qumo_fault_test::AwaitChildExit(), 0) << c.label;
    }
    EXPECT_TRUE(NoChildLeft()) << c.label;
    qumo_fault_test::ReapChildren();
    std::vector<std::string> child_lines, child_section;
    qumo_fault_test::SortLines(qumo_fault_test::ReadWholeFile(child_err),
                               &child_lines, &child_section);
    EXPECT_EQ(child_lines, c.child_lines) << c.label;

    Json::Value record = ParseJson(kPolicy);
    record["name"] = name;
    record["policyType"] = c.policy_type;
    for (const char* count : {"daily", "weekly", "monthly", "yearly"}) {
      record[count] = 2;
    }
    record["hourly"] = c.hourly;
    record["recently"] = 256;
    const std::string stored = StoredPolicy(name);
    EXPECT_EQ(ParseJson(stored), record) << c.label;
    const Json::Value runs = RetentionRuns();
    if (c.outcome == nullptr) {
      EXPECT_EQ(runs.size(), 0u) << c.label;
    } else {
      ASSERT_EQ(runs.size(), 1u) << c.label;
      EXPECT_EQ(runs[0]["outcome"], c.outcome) << c.label;
      EXPECT_EQ(runs[0]["name"], name) << c.label;
      EXPECT_EQ(runs[0]["policy"], stored) << c.label;
    }
    EXPECT_EQ(Stored(QUMORETENTIONJsonGetPolicyTimezone, "Lun#", "lun1"),
              kTimezone)
        << c.label;
  }
}

// Started without any root id the section cannot raise: it logs the failed
// group step and skips the user step; the library call runs with the host's
// own ids, fails by itself for want of rights, and is answered as such.
TEST_F(RetentionFaultTest, WithoutRootIdsTheCallsFailByThemselves) {
  if (!qumo_fault_test::CanStartUnprivileged()) {
    GTEST_SKIP() << "starting the host without root ids needs root";
  }
  const std::string cannot_open = "[0x0006 FILE:LINE]";
  const struct {
    const char* method;
    std::vector<std::string> params;
    int code;
    std::string line;
  } cases[] = {
      {"get", {"type=Lun", "name=lun1"}, 1002,
       std::string("dr_retention.cpp Failed to QUMORETENTIONJsonGetPolicyInfo,"
                   " id: ") +
           kLunId + cannot_open},
      {"get_timezone", {"type=Lun", "name=lun1"}, 1002,
       std::string("dr_retention.cpp Failed to "
                   "QUMORETENTIONJsonGetPolicyTimezone, id: ") +
           kLunId + cannot_open},
      {"set", SetParams({}), 1003,
       "dr_retention.cpp Failed to QUMORETENTIONJsonSetPolicyInfo, "
       R"([{"daily":2,"hourly":2,"monthly":2,"name":"lun1","policyType":1,)"
       R"("prefix":"Lun#","recently":256,"weekly":2,"yearly":2}])" +
           cannot_open},
      {"set_timezone", {"type=Lun", "name=lun1", "posixTz=JST-9"}, 1003,
       "dr_retention.cpp Failed to QUMORETENTIONJsonSetPolicyTimezone, "
       R"([{"name":"lun1","posixTz":"JST-9","prefix":"Lun#"}])" +
           cannot_open},
  };
  for (const auto& c : cases) {
    const ScopedStateRoot root;
    Populate(root);
    const std::string before = StoredState();
    const HostRun run =
        qumo_fault_test::AskUnprivilegedHost("Retention", c.method, c.params);
    EXPECT_EQ(run.exit_status, 0) << c.method << ": " << run.err;
    EXPECT_EQ(ParseJson(run.out), ParseJson(ErrorAnswer(c.code))) << c.method;
    ASSERT_EQ(run.lines.size(), 1u) << c.method << ": " << run.err;
    EXPECT_EQ(qumo_test::MaskErrorPlace(run.lines[0]), c.line)
        << c.method;
    EXPECT_EQ(run.section_lines,
              std::vector<std::string>(
                  {"dr_retention.cpp ERROR: setresgid(-1, 0, -1) "
                   "[Operation not permitted]",
                   "dr_retention.cpp ERROR: ENTERCriticalSection"}))
        << c.method;
    EXPECT_EQ(StoredState(), before) << c.method;
    EXPECT_TRUE(NoChildLeft()) << c.method;
    qumo_fault_test::ReapChildren();
  }
}

}  // namespace
