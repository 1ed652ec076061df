// QUMORETENTIONRunPolicy and the record of runs that it keeps.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "tests/support/log_dump.h"
#include "tests/support/read_file.h"
#include "tests/support/state_root.h"

namespace {

Json::Value Runs() {
  char* text = nullptr;
  EXPECT_EQ(QUMORetentionRunsJsonGet(&text), 0);
  if (text == nullptr) return Json::Value();
  Json::Value runs;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text, text + strlen(text), &runs, nullptr)) << text;
  free(text);
  return runs;
}

std::string StoredPolicy(const char* prefix, const char* name) {
  Json::Value id;
  id["prefix"] = prefix;
  id["name"] = name;
  char* text = nullptr;
  const int result =
      QUMORETENTIONJsonGetPolicyInfo(Json::FastWriter().write(id).c_str(), &text);
  if (result != 0) return result == 1 ? "<none>" : "<failed>";
  std::string copy = text;
  free(text);
  return copy;
}

// Callbacks that record their calls and answer as told.
std::vector<std::string> calls;
int lookup_answer = 1;
int removal_answer = 0;
int FakeGet(const char* name) {
  calls.push_back(std::string("get ") + name);
  return lookup_answer;
}
int FakeDelete(const char* name) {
  calls.push_back(std::string("delete ") + name);
  return removal_answer;
}

class RetentionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    lookup_answer = 1;
    removal_answer = 0;
  }
  qumo_test::ScopedStateRoot root_;
};

TEST_F(RetentionRunTest, NoRunsRecordedReadsAsAnEmptyArray) {
  EXPECT_EQ(Runs(), Json::Value(Json::arrayValue));
  EXPECT_NE(access(root_.Path("var").c_str(), F_OK), 0);
}

TEST_F(RetentionRunTest, EachOutcomeIsRecordedWithThePolicyFound) {
  const std::string policy = "{\"prefix\":\"Share#\",\"name\":\"s\",\"hourly\":1}";
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(policy.c_str()), 0);
  struct Case {
    const char* name;
    const char* target;
    int lookup, removal;
    int result;
    std::vector<std::string> calls;
    bool existed;
    const char* outcome;
    bool policy_found;
  };
  const Case cases[] = {
      {"target present", "s", 1, 0, 0, {"get s"}, true, "target_present", true},
      {"no policy stored", "t", 1, 0, 0, {"get t"}, true, "target_present", false},
      {"lookup fails", "s", -1, 0, -1, {"get s"}, false, "lookup_failed", true},
      {"removal fails", "s", 0, -1, -1, {"get s", "delete s"}, false,
       "removal_failed", true},
      {"target gone", "s", 0, 0, 0, {"get s", "delete s"}, false,
       "target_removed", true},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    calls.clear();
    lookup_answer = c.lookup;
    removal_answer = c.removal;
    EXPECT_EQ(QUMORETENTIONRunPolicy("Share#", c.target, FakeGet, FakeDelete, 0),
              c.result);
    if (c.result < 0) {
      EXPECT_EQ(NUBCErrGet(), QUMO_ERR_CALLBACK);
    }
    EXPECT_EQ(calls, c.calls);
    const Json::Value runs = Runs();
    ASSERT_EQ(runs.size(), i + 1);
    const Json::Value& run = runs[static_cast<Json::ArrayIndex>(i)];
    EXPECT_EQ(run["prefix"].asString(), "Share#");
    EXPECT_EQ(run["name"].asString(), c.target);
    EXPECT_EQ(run["target_existed"].asBool(), c.existed);
    EXPECT_EQ(run["outcome"].asString(), c.outcome);
    if (c.policy_found) {
      EXPECT_EQ(run["policy"].asString(), policy);
    } else {
      EXPECT_TRUE(run["policy"].isNull());
    }
    EXPECT_GT(run["time"].asInt64(), 0);
    EXPECT_GT(run["id"].asInt64(),
              i == 0 ? 0 : runs[static_cast<Json::ArrayIndex>(i - 1)]["id"].asInt64());
  }
}

TEST_F(RetentionRunTest, ARunForAGoneTargetForgetsItsRecords) {
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Lun#\",\"name\":\"l\"}"), 0);
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyTimezone(
                "{\"prefix\":\"Lun#\",\"name\":\"l\",\"posixTz\":\"UTC0\"}"),
            0);
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Share#\",\"name\":\"l\"}"), 0);
  EXPECT_EQ(QUMORETENTIONRunPolicy("Lun#", "l", QUMORETAINERiSCSIRetentionTargetGet,
                                   QUMORETAINERiSCSIRetentionTargetDelete, 0),
            0);
  EXPECT_EQ(StoredPolicy("Lun#", "l"), "<none>");
  char* text = nullptr;
  EXPECT_EQ(QUMORETENTIONJsonGetPolicyTimezone("{\"prefix\":\"Lun#\",\"name\":\"l\"}",
                                               &text),
            1);
  EXPECT_EQ(StoredPolicy("Share#", "l"), "{\"prefix\":\"Share#\",\"name\":\"l\"}")
      << "the same name of another kind is another target";
  EXPECT_EQ(Runs()[0]["outcome"].asString(), "target_removed");
}

TEST_F(RetentionRunTest, ARunForARegisteredTargetKeepsItsRecords) {
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_VOLUME, "v"), 0);
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Volume#\",\"name\":\"v\"}"), 0);
  EXPECT_EQ(QUMORETENTIONRunPolicy("Volume#", "v", QUMORETAINERVolumeRetentionTargetGet,
                                   QUMORETAINERVolumeRetentionTargetDelete, 0),
            0);
  EXPECT_EQ(StoredPolicy("Volume#", "v"), "{\"prefix\":\"Volume#\",\"name\":\"v\"}");
  EXPECT_TRUE(Runs()[0]["target_existed"].asBool());
}

TEST_F(RetentionRunTest, BadArgumentsAreRefusedBeforeAnything) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* target;
    QUMORETENTIONTargetGetFunc get;
    QUMORETENTIONTargetDeleteFunc del;
    int flags;
  };
  const Case cases[] = {
      {"flags set", "Share#", "s", FakeGet, FakeDelete, 1},
      {"no prefix", nullptr, "s", FakeGet, FakeDelete, 0},
      {"no name", "Share#", nullptr, FakeGet, FakeDelete, 0},
      {"no lookup", "Share#", "s", nullptr, FakeDelete, 0},
      {"no removal", "Share#", "s", FakeGet, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(QUMORETENTIONRunPolicy(c.prefix, c.target, c.get, c.del, c.flags), 0);
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Runs().size(), 0u);
}

// The module runs the policy in a child forked from a process that has
// already used the store.
TEST_F(RetentionRunTest, WorksInAForkedChild) {
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Share#\",\"name\":\"s\"}"), 0);
  ASSERT_EQ(Runs().size(), 0u);
  const pid_t child = fork();
  if (child == 0) {
    _exit(QUMORETENTIONRunPolicy("Share#", "s", QUMORETAINERShareRetentionTargetGet,
                                 QUMORETAINERShareRetentionTargetDelete, 0) == 0
              ? 0
              : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Json::Value runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["outcome"].asString(), "target_removed");
  EXPECT_EQ(StoredPolicy("Share#", "s"), "<none>");
}

// The names of the snapshots of Share#s, newest first.
std::vector<std::string> SnapshotNames() {
  std::vector<std::string> names;
  EXPECT_GE(QUMOSnapshotList(
                QUMO_TARGET_SHARE, "s",
                [](const char* name, time_t, void* context) {
                  static_cast<std::vector<std::string>*>(context)->push_back(name);
                },
                &names),
            0);
  return names;
}

// 2023-06-01 00:00 UTC plus |hours|.
time_t June(int hours) { return 1685577600 + hours * 3600; }

// Share#s with a snapshot every six hours over three days.
class RetentionPruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "s"), 0);
    for (int hours = 0; hours < 72; hours += 6) {
      ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", nullptr, June(hours)), 0);
    }
  }

  int Run() {
    return QUMORETENTIONRunPolicy("Share#", "s", QUMORETAINERShareRetentionTargetGet,
                                  QUMORETAINERShareRetentionTargetDelete, 0);
  }

  // The events of the disaster-recovery log, with their levels.
  std::vector<std::string> LogEvents() {
    std::vector<std::string> events;
    for (const std::string& line : qumo_test::DumpDrLog().lines) {
      const std::vector<std::string> fields = qumo_test::SplitTabs(line);
      events.push_back(fields.front() + " " + fields.back());
    }
    return events;
  }

  qumo_test::ScopedStateRoot root_;
};

const std::vector<std::string> kAllSnapshots = {
    "snap-20230603-180000", "snap-20230603-120000", "snap-20230603-060000",
    "snap-20230603-000000", "snap-20230602-180000", "snap-20230602-120000",
    "snap-20230602-060000", "snap-20230602-000000", "snap-20230601-180000",
    "snap-20230601-120000", "snap-20230601-060000", "snap-20230601-000000"};

TEST_F(RetentionPruneTest, KeepsWhatThePolicyKeepsInItsTimeZone) {
  const struct {
    const char* label;
    const char* zone;  // null: none stored (the tests run with TZ=UTC)
    std::vector<std::string> left;
  } cases[] = {
      {"UTC: the last snapshot of each of the three days is 18:00", nullptr,
       {"snap-20230603-180000", "snap-20230603-120000", "snap-20230602-180000",
        "snap-20230601-180000"}},
      // In JST-9, 18:00 UTC is 03:00 of the next day, so a local day ends
      // at 12:00 UTC and the snapshots span four days.
      {"JST-9: a local day ends at 12:00 UTC", "JST-9",
       {"snap-20230603-180000", "snap-20230603-120000", "snap-20230602-120000",
        "snap-20230601-120000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qumo_test::ScopedStateRoot root;
    SetUp();
    ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(
                  R"({"prefix":"Share#","name":"s","policyType":1,"recently":2,)"
                  R"("hourly":0,"daily":4,"weekly":0,"monthly":0,"yearly":0})"),
              0);
    if (c.zone != nullptr) {
      ASSERT_EQ(QUMORETENTIONJsonSetPolicyTimezone(
                    (std::string(R"({"prefix":"Share#","name":"s","posixTz":")") +
                     c.zone + "\"}")
                        .c_str()),
                0);
    }
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(SnapshotNames(), c.left);
    const Json::Value runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["outcome"].asString(), "target_present");
    EXPECT_EQ(runs[0]["kept"].asInt64(), 4);
    EXPECT_EQ(runs[0]["removed"].asInt64(), 8);
    EXPECT_EQ(LogEvents(),
              std::vector<std::string>{
                  "1 Retention run for shared folder [s] kept 4 snapshots and "
                  "removed 8."});
  }
}

TEST_F(RetentionPruneTest, WithoutAnActivePolicyEverySnapshotStays) {
  const struct {
    const char* label;
    const char* policy;  // null: none stored
  } cases[] = {
      {"no policy", nullptr},
      {"policyType 0", R"({"prefix":"Share#","name":"s","policyType":0,"recently":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qumo_test::ScopedStateRoot root;
    SetUp();
    if (c.policy != nullptr) {
      ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(c.policy), 0);
    }
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(SnapshotNames(), kAllSnapshots);
    EXPECT_EQ(Runs()[0]["kept"].asInt64(), 12);
    EXPECT_EQ(LogEvents(),
              std::vector<std::string>{
                  "1 Retention run for shared folder [s] kept 12 snapshots and "
                  "removed 0."});
  }
}

// Whatever fails once the target is known, every snapshot stays, the run
// is recorded as failed and the log says so (unless the log itself fails).
TEST_F(RetentionPruneTest, AFailingRunRemovesNothing) {
  const char* kActive =
      R"({"prefix":"Share#","name":"s","policyType":1,"recently":1})";
  const struct {
    const char* label;
    const char* policy;
    const char* timezone;
    const char* fault;
    int code;
    std::vector<std::string> log;
  } cases[] = {
      {"engine failing", kActive, nullptr, "QUMORetentionPlanKeep",
       QUMO_ERR_FAULT_INJECTED,
       {"3 Retention run for shared folder [s] failed: the snapshots to keep "
        "could not be chosen; no snapshot was removed."}},
      {"damaged policy", R"({"policyType":1,"recently":"all"})", nullptr, nullptr,
       QUMO_ERR_BAD_TEXT,
       {"3 Retention run for shared folder [s] failed: its stored policy is "
        "damaged; no snapshot was removed."}},
      {"damaged time zone", kActive, "UTC0", nullptr, QUMO_ERR_BAD_TEXT,
       {"3 Retention run for shared folder [s] failed: its stored time zone "
        "is damaged; no snapshot was removed."}},
      {"time zone naming a file", kActive,
       R"({"prefix":"Share#","name":"s","posixTz":"/etc/passwd"})", nullptr,
       QUMO_ERR_BAD_TEXT,
       {"3 Retention run for shared folder [s] failed: its stored time zone "
        "is damaged; no snapshot was removed."}},
      {"log failing", kActive, nullptr, "QUMOLogAppend", QUMO_ERR_FAULT_INJECTED,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qumo_test::ScopedStateRoot root;
    SetUp();
    ASSERT_EQ(QUMORetentionRawRecordSet(QUMO_RETENTION_POLICY_RECORD, "Share#",
                                        "s", c.policy),
              0);
    if (c.timezone != nullptr) {
      ASSERT_EQ(QUMORetentionRawRecordSet(QUMO_RETENTION_TIMEZONE_RECORD,
                                          "Share#", "s", c.timezone),
                0);
    }
    {
      const qumo_test::ScopedFault fault(c.fault == nullptr ? "" : c.fault);
      EXPECT_EQ(Run(), -1);
      EXPECT_EQ(NUBCErrGet(), c.code);
    }
    EXPECT_EQ(SnapshotNames(), kAllSnapshots);
    const Json::Value runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["outcome"].asString(), "prune_failed");
    EXPECT_EQ(runs[0]["policy"].asString(), c.policy);
    EXPECT_TRUE(runs[0]["kept"].isNull());
    EXPECT_EQ(LogEvents(), c.log);
  }
}

TEST_F(RetentionPruneTest, ARunForARemovedTargetForgetsItsSnapshots) {
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_LUN, "s"), 0);
  ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_LUN, "s", "other kind", June(1)), 0);
  ASSERT_EQ(QUMOTargetRemove(QUMO_TARGET_SHARE, "s"), 0);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(SnapshotNames(), std::vector<std::string>{});
  EXPECT_EQ(Runs()[0]["outcome"].asString(), "target_removed");
  EXPECT_TRUE(Runs()[0]["removed"].isNull());
  EXPECT_EQ(LogEvents(),
            std::vector<std::string>{
                "1 Retention run for shared folder [s] found it removed and "
                "forgot its policy, time zone and snapshots."});
  EXPECT_EQ(QUMOSnapshotList(QUMO_TARGET_LUN, "s",
                             [](const char*, time_t, void*) {}, nullptr),
            1);
}

TEST_F(RetentionPruneTest, ARegistryFailureIsLoggedAsAnError) {
  const qumo_test::ScopedFault fault("QUMORETAINERShareRetentionTargetGet");
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_CALLBACK);
  EXPECT_EQ(SnapshotNames(), kAllSnapshots);
  EXPECT_EQ(LogEvents(),
            std::vector<std::string>{
                "3 Retention run for shared folder [s] failed: the target "
                "registry failed; no snapshot was removed."});
}

}  // namespace
