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
#include "tests/support/module_lines.h"
#include "tests/support/read_file.h"
#include "tests/support/retention_failures.h"
#include "tests/support/state_root.h"

namespace {

using qumo::test::ErrorAnswer;
using qumo::test::ParseJson;
using qumo::test::RetentionRuns;
using qumo::test::ScopedFault;
using qumo::test::ScopedStateRoot;
using qumo_fault_test::AskHost;
using qumo_fault_test::ErrorStateAfter;
using qumo_fault_test::HostRun;
using qumo_fault_test::NoChildLeft;
using Read = int (*)(const char*, char**);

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

// Everything a request could lose or change but the policy of lun1: the
// other three records and the record of runs.
std::string OtherState() {
  return StoredPolicy("damaged") + "\n" +
         Stored(QUMORETENTIONJsonGetPolicyTimezone, "Lun#", "lun1") + "\n" +
         Stored(QUMORETENTIONJsonGetPolicyTimezone, "Lun#", "damaged") + "\n" +
         Json::FastWriter().write(RetentionRuns());
}

// Everything a request could lose or change.
std::string StoredState() { return StoredPolicy("lun1") + "\n" + OtherState(); }

// The failure table's fixture: a LUN with a policy and a time zone, one
// whose stored records are damaged, and a configured limit of 10 snapshots
// per LUN. The temporary directory exists, as on the appliance, so that a
// file left in it shows.
void Populate(const ScopedStateRoot& root) {
  qumo::test::WriteRetentionFixture(root);
  ASSERT_EQ(mkdir(root.Path("tmp").c_str(), 01777), 0);
  ASSERT_EQ(chmod(root.Path("tmp").c_str(), 01777), 0);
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
      QUMORETENTIONRunPolicy("Lun#", "lun1",
                             QUMORETAINERiSCSIRetentionTargetGet,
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
std::vector<std::string> SetParams(const std::vector<std::string>& changed) {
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

class RetentionFaultTest : public ::testing::Test {
 protected:
  // A retention run's detached child ends as a child of the test.
  void SetUp() override { qumo_fault_test::AdoptOrphans(); }
  void TearDown() override { qumo_fault_test::ReapChildren(); }
};

// The failure rows every layer shares. Besides the answer and the lines,
// with the place of the injected fault: nothing stored changes but the
// policy a row stores, no temporary file is left and no run starts.
TEST_F(RetentionFaultTest, FailureRowsChangeNothingElse) {
  for (const qumo::test::RetentionFailure& row :
       qumo::test::RetentionFailures()) {
    const ScopedStateRoot root;
    Populate(root);
    const std::string policy_before = StoredPolicy("lun1");
    const std::string before = OtherState();
    const HostRun run =
        AskHost("Retention", row.method, qumo::test::HostArguments(row.params),
                {{"QUMO_FAIL", row.fault}});
    EXPECT_EQ(run.exit_status, 0) << row.label << ": " << run.err;
    EXPECT_EQ(ParseJson(run.out), qumo::test::HostAnswer(row)) << row.label;
    std::vector<std::string> expected;
    for (const std::string& line : row.lines) {
      const bool injected = qumo::test::WithInjectedPlace(line, "") != line;
      expected.push_back(injected ? qumo::test::WithInjectedPlace(
                                        line, InjectedInto(row.fault.c_str()))
                                  : line);
    }
    EXPECT_EQ(qumo::test::MaskedAsTheTable(row, run.lines), expected)
        << row.label;
    EXPECT_EQ(OtherState(), before) << row.label;
    if (row.stored.isNull()) {
      EXPECT_EQ(StoredPolicy("lun1"), policy_before) << row.label;
    } else {
      EXPECT_EQ(ParseJson(StoredPolicy("lun1")), row.stored) << row.label;
    }
    EXPECT_EQ(root.FilesWithPrefix("tmp", ""), std::vector<std::string>())
        << row.label;
    EXPECT_TRUE(NoChildLeft()) << row.label << ": no run may start";
    qumo_fault_test::ReapChildren();
  }
}

// A set that stores, with no run due or a run that fails in the detached
// child: the answer is success, the policy is stored, the child (if any)
// logs the failure and ends with status 0, and nothing else is left. (A
// fork that fails is a row of the failure table.)
TEST_F(RetentionFaultTest, StoredPolicyWhoseRunFails) {
  const std::string callback_failed = RegistryOperationFailed();
  const std::string started =
      "dr_retention.cpp Retention run due to new "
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
      {"configuration unreadable, at the default limit",
       "NUBCFileGetKeyValue",
       "lun1",
       0,
       248,
       {},
       false,
       {},
       nullptr},
      {"run failing",
       "QUMORETENTIONRunPolicy",
       "lun1",
       1,
       2,
       {started},
       true,
       {"dr_retention.cpp Failed to QUMORETENTIONRunPolicy, [Lun#][lun1]." +
        InjectedInto("QUMORETENTIONRunPolicy")},
       nullptr},
      {"registry lookup failing",
       "QUMORETAINERiSCSIRetentionTargetGet",
       "lun1",
       1,
       2,
       {started},
       true,
       {"dr_retention.cpp Failed to QUMORETENTIONRunPolicy, [Lun#][lun1]." +
        callback_failed},
       "lookup_failed"},
      {"registry removal failing",
       "QUMORETAINERiSCSIRetentionTargetDelete",
       "gone",
       1,
       2,
       {started},
       true,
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
    const HostRun run =
        AskHost("Retention", "set",
                SetParams({"name=" + name,
                           "policyType=" + std::to_string(c.policy_type),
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
    qumo::test::SortLines(qumo::test::ReadFile(child_err), &child_lines,
                          &child_section);
    EXPECT_EQ(child_lines, c.child_lines) << c.label;

    Json::Value record = ParseJson(qumo::test::FixtureRecord("policy", "lun1"));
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
              qumo::test::FixtureRecord("timezone", "lun1"))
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
      {"get",
       {"type=Lun", "name=lun1"},
       1002,
       std::string("dr_retention.cpp Failed to QUMORETENTIONJsonGetPolicyInfo,"
                   " id: ") +
           kLunId + cannot_open},
      {"get_timezone",
       {"type=Lun", "name=lun1"},
       1002,
       std::string("dr_retention.cpp Failed to "
                   "QUMORETENTIONJsonGetPolicyTimezone, id: ") +
           kLunId + cannot_open},
      {"set", SetParams({}), 1003,
       "dr_retention.cpp Failed to QUMORETENTIONJsonSetPolicyInfo, "
       R"([{"daily":2,"hourly":2,"monthly":2,"name":"lun1","policyType":1,)"
       R"("prefix":"Lun#","recently":256,"weekly":2,"yearly":2}])" +
           cannot_open},
      {"set_timezone",
       {"type=Lun", "name=lun1", "posixTz=JST-9"},
       1003,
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
    EXPECT_EQ(qumo::test::MaskErrorPlace(run.lines[0]), c.line) << c.method;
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
