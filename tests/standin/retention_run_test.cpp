// QUMORETENTIONRunPolicy and the record of runs that it keeps.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "tests/support/held_step.h"
#include "tests/support/log_dump.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/state_root.h"

namespace {

// Runs retention policies and checks what a run leaves behind: its JSON record, the stored policy,
// the snapshots and the log events. The first fixture looks at the outcome of a run, with
// recording callbacks or the library's own; the second gives one shared folder twelve snapshots
// and follows what is pruned, what is logged and what survives a failure or a kill. The helpers
// read everything back through the library after the run, so tests compare stored state. Callbacks
// are plain functions, so their answers and recorded calls are globals that must be reset before a
// test.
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
  const int result = QUMORETENTIONJsonGetPolicyInfo(
      Json::FastWriter().write(id).c_str(), &text);
  if (result != 0) return result == 1 ? "<none>" : "<failed>";
  std::string copy = text;
  free(text);
  return copy;
}

// Callbacks that record their calls and answer as told.
std::vector<std::string> calls;
// What FakeGet answers: 1 for a target that exists, 0 for one that is gone and -1 for a failed
// lookup. A run goes on to the removal callback on 0.
int lookup_answer = 1;
// What FakeDelete answers: 0 for done, -1 for a failed removal.
int removal_answer = 0;
int FakeGet(const char* name) {
  calls.push_back(std::string("get ") + name);
  return lookup_answer;
}
int FakeDelete(const char* name) {
  calls.push_back(std::string("delete ") + name);
  return removal_answer;
}

// A process runs many tests, and the globals outlive each of them, so SetUp empties the list of
// calls and restores the answers for a present target and a working removal.
class RetentionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    lookup_answer = 1;
    removal_answer = 0;
  }
  qumo::test::ScopedStateRoot root_;
};

TEST_F(RetentionRunTest, NoRunsRecordedReadsAsAnEmptyArray) {
  EXPECT_EQ(Runs(), Json::Value(Json::arrayValue));
  // Reading must not create anything: after the lookup the state root still has no var directory.
  EXPECT_NE(access(root_.Path("var").c_str(), F_OK), 0);
}

TEST_F(RetentionRunTest, EachOutcomeIsRecordedWithThePolicyFound) {
  // The run record must carry the policy text exactly as stored, so the same string is used to
  // store it and to check the record.
  const std::string policy =
      "{\"prefix\":\"Share#\",\"name\":\"s\",\"hourly\":1}";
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
  // All rows share one state root, so their order matters. After a failed removal the policy must
  // still be stored, since the row that follows expects to find it again.
  const Case cases[] = {
      {"target present", "s", 1, 0, 0, {"get s"}, true, "target_present", true},
      {"no policy stored",
       "t",
       1,
       0,
       0,
       {"get t"},
       true,
       "target_present",
       false},
      {"lookup fails", "s", -1, 0, -1, {"get s"}, false, "lookup_failed", true},
      {"removal fails",
       "s",
       0,
       -1,
       -1,
       {"get s", "delete s"},
       false,
       "removal_failed",
       true},
      {"target gone",
       "s",
       0,
       0,
       0,
       {"get s", "delete s"},
       false,
       "target_removed",
       true},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    calls.clear();
    lookup_answer = c.lookup;
    removal_answer = c.removal;
    EXPECT_EQ(
        QUMORETENTIONRunPolicy("Share#", c.target, FakeGet, FakeDelete, 0),
        c.result);
    if (c.result < 0) {
      EXPECT_EQ(NUBCErrGet(), QUMO_ERR_CALLBACK);
    }
    // The list proves the order of the callbacks and that removal is not tried when the target
    // exists or the lookup failed. The callbacks get the bare name, without the prefix.
    EXPECT_EQ(calls, c.calls);
    const Json::Value runs = Runs();
    // Records add up over the rows, oldest first, so row i finds i + 1 of them and its own is the
    // last.
    ASSERT_EQ(runs.size(), i + 1);
    const Json::Value& run = runs[static_cast<Json::ArrayIndex>(i)];
    EXPECT_EQ(run["prefix"].asString(), "Share#");
    EXPECT_EQ(run["name"].asString(), c.target);
    EXPECT_EQ(run["target_existed"].asBool(), c.existed);
    EXPECT_EQ(run["outcome"].asString(), c.outcome);
    if (c.policy_found) {
      EXPECT_EQ(run["policy"].asString(), policy);
    } else {
      // A run without a stored policy is still recorded, with null in place of the policy text.
      EXPECT_TRUE(run["policy"].isNull());
    }
    EXPECT_GT(run["time"].asInt64(), 0);
    // Ids must grow strictly from run to run, which gives an order even to runs made within the
    // same second.
    EXPECT_GT(run["id"].asInt64(),
              i == 0
                  ? 0
                  : runs[static_cast<Json::ArrayIndex>(i - 1)]["id"].asInt64());
  }
}

// No target is registered here, so the library's own lookup finds none and its removal callback
// clears the policy and the time zone. A policy of the same name under Share# must survive, as
// records belong to prefix and name together.
TEST_F(RetentionRunTest, ARunForAGoneTargetForgetsItsRecords) {
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Lun#\",\"name\":\"l\"}"),
      0);
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyTimezone(
                "{\"prefix\":\"Lun#\",\"name\":\"l\",\"posixTz\":\"UTC0\"}"),
            0);
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Share#\",\"name\":\"l\"}"),
      0);
  EXPECT_EQ(
      QUMORETENTIONRunPolicy("Lun#", "l", QUMORETAINERiSCSIRetentionTargetGet,
                             QUMORETAINERiSCSIRetentionTargetDelete, 0),
      0);
  EXPECT_EQ(StoredPolicy("Lun#", "l"), "<none>");
  char* text = nullptr;
  // The answer 1 means that nothing is stored, as in StoredPolicy.
  EXPECT_EQ(QUMORETENTIONJsonGetPolicyTimezone(
                "{\"prefix\":\"Lun#\",\"name\":\"l\"}", &text),
            1);
  EXPECT_EQ(StoredPolicy("Share#", "l"),
            "{\"prefix\":\"Share#\",\"name\":\"l\"}")
      << "the same name of another kind is another target";
  EXPECT_EQ(Runs()[0]["outcome"].asString(), "target_removed");
}

// The counterpart of the test before: the volume is registered first, so the run takes the path of
// a present target and its policy must be unchanged afterwards.
TEST_F(RetentionRunTest, ARunForARegisteredTargetKeepsItsRecords) {
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_VOLUME, "v"), 0);
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Volume#\",\"name\":\"v\"}"),
      0);
  EXPECT_EQ(QUMORETENTIONRunPolicy("Volume#", "v",
                                   QUMORETAINERVolumeRetentionTargetGet,
                                   QUMORETAINERVolumeRetentionTargetDelete, 0),
            0);
  EXPECT_EQ(StoredPolicy("Volume#", "v"),
            "{\"prefix\":\"Volume#\",\"name\":\"v\"}");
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
  // Each row spoils a single argument and leaves the others good, so a refusal can be traced to
  // that one check.
  const Case cases[] = {
      {"flags set", "Share#", "s", FakeGet, FakeDelete, 1},
      {"no prefix", nullptr, "s", FakeGet, FakeDelete, 0},
      {"no name", "Share#", nullptr, FakeGet, FakeDelete, 0},
      {"no lookup", "Share#", "s", nullptr, FakeDelete, 0},
      {"no removal", "Share#", "s", FakeGet, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(QUMORETENTIONRunPolicy(c.prefix, c.target, c.get, c.del, c.flags),
              0);
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  }
  // Refusal comes before any effect: neither callback was called and no run was recorded, not even
  // as failed.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Runs().size(), 0u);
}

// The module runs the policy in a child forked from a process that has
// already used the store.
TEST_F(RetentionRunTest, WorksInAForkedChild) {
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Share#\",\"name\":\"s\"}"),
      0);
  // Besides checking that there are no runs yet, this makes the parent use the store before the
  // fork, which is the situation under test.
  ASSERT_EQ(Runs().size(), 0u);
  const pid_t child = fork();
  if (child == 0) {
    // The child leaves through _exit so that it runs neither exit handlers nor the rest of the
    // test program. Its exit status is the one way the result reaches the parent.
    _exit(QUMORETENTIONRunPolicy("Share#", "s",
                                 QUMORETAINERShareRetentionTargetGet,
                                 QUMORETAINERShareRetentionTargetDelete, 0) == 0
              ? 0
              : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  // The parent waits for the child to end before it reads the store, so the record and the removal
  // are complete by then.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Json::Value runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // Share#s was not registered, so the child's run finds it gone and forgets its policy.
  EXPECT_EQ(runs[0]["outcome"].asString(), "target_removed");
  EXPECT_EQ(StoredPolicy("Share#", "s"), "<none>");
}

// The names of the snapshots of Share#s, newest first.
std::vector<std::string> SnapshotNames() {
  std::vector<std::string> names;
  EXPECT_GE(
      QUMOSnapshotList(
          QUMO_TARGET_SHARE, "s",
          [](const char* name, time_t, void* context) {
            // A lambda without captures can be passed as a plain function pointer, so the vector
            // travels through the context argument.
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
  // Takes twelve snapshots, at hours 0 to 66, oldest first; the newest is 18:00 on 3 June. Tests
  // that loop over cases call this again by hand after making a new state root, so that a round
  // starts with all twelve and no runs.
  void SetUp() override {
    ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "s"), 0);
    for (int hours = 0; hours < 72; hours += 6) {
      ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", nullptr, June(hours)),
                0);
    }
  }

  int Run() {
    return QUMORETENTIONRunPolicy("Share#", "s",
                                  QUMORETAINERShareRetentionTargetGet,
                                  QUMORETAINERShareRetentionTargetDelete, 0);
  }

  // The events of the disaster-recovery log, with their levels.
  std::vector<std::string> LogEvents() {
    std::vector<std::string> events;
    for (const std::string& line : qumo::test::DumpDrLog().lines) {
      const std::vector<std::string> fields = qumo::test::SplitTabs(line);
      // Keeps the first field, the level, and the last, the text. The fields between them are
      // dropped, so expected events need no times.
      events.push_back(fields.front() + " " + fields.back());
    }
    return events;
  }

  qumo::test::ScopedStateRoot root_;
};

// Newest first, the order in which SnapshotNames answers. The names are the UTC times at which
// SetUp takes the snapshots.
const std::vector<std::string> kAllSnapshots = {
    "snap-20230603-180000", "snap-20230603-120000", "snap-20230603-060000",
    "snap-20230603-000000", "snap-20230602-180000", "snap-20230602-120000",
    "snap-20230602-060000", "snap-20230602-000000", "snap-20230601-180000",
    "snap-20230601-120000", "snap-20230601-060000", "snap-20230601-000000"};

// The policy keeps the two most recent snapshots and four daily ones. In UTC the three days leave
// one daily count unused, so the oldest snapshot stays as well: five kept, seven removed. In JST-9
// there are four local days, whose newest include the two most recent: four kept, eight removed.
TEST_F(RetentionPruneTest, KeepsWhatThePolicyKeepsInItsTimeZone) {
  const struct {
    const char* label;
    const char* zone;  // null: none stored (the tests run with TZ=UTC)
    std::vector<std::string> left;
  } cases[] = {
      // Four days asked for and three there: the oldest snapshot stays too.
      {"UTC: the last snapshot of each of the three days is 18:00",
       nullptr,
       {"snap-20230603-180000", "snap-20230603-120000", "snap-20230602-180000",
        "snap-20230601-180000", "snap-20230601-000000"}},
      // In JST-9, 18:00 UTC is 03:00 of the next day, so a local day ends
      // at 12:00 UTC and the snapshots span four days.
      {"JST-9: a local day ends at 12:00 UTC",
       "JST-9",
       {"snap-20230603-180000", "snap-20230603-120000", "snap-20230602-120000",
        "snap-20230601-120000"}},
      {"the same by the zone's name",
       "Asia/Tokyo",
       {"snap-20230603-180000", "snap-20230603-120000", "snap-20230602-120000",
        "snap-20230601-120000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new state root for each round, without which the runs and log events of earlier rounds
    // would add up and the expected single record would fail.
    qumo::test::ScopedStateRoot root;
    SetUp();
    ASSERT_EQ(
        QUMORETENTIONJsonSetPolicyInfo(
            R"({"prefix":"Share#","name":"s","policyType":1,"recently":2,)"
            R"("hourly":0,"daily":4,"weekly":0,"monthly":0,"yearly":0})"),
        0);
    if (c.zone != nullptr) {
      ASSERT_EQ(
          QUMORETENTIONJsonSetPolicyTimezone(
              (std::string(R"({"prefix":"Share#","name":"s","posixTz":")") +
               c.zone + "\"}")
                  .c_str()),
          0);
    }
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(SnapshotNames(), c.left);
    const Json::Value runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    // The run record and the log event must both state the number of snapshots really left, with
    // the removed ones making up the twelve.
    const long long kept = static_cast<long long>(c.left.size());
    EXPECT_EQ(runs[0]["outcome"].asString(), "target_present");
    EXPECT_EQ(runs[0]["kept"].asInt64(), kept);
    EXPECT_EQ(runs[0]["removed"].asInt64(), 12 - kept);
    EXPECT_TRUE(runs[0]["logged"].asBool());
    EXPECT_EQ(LogEvents(),
              std::vector<std::string>{
                  "1 Retention run for shared folder [s] kept " +
                  std::to_string(kept) + " snapshots and removed " +
                  std::to_string(12 - kept) + "."});
  }
}

// Two ways of having no active policy. The second row stores recently 0 under policyType 0, which
// must not be taken for an order to remove everything. Both runs are still recorded and logged,
// with twelve kept and none removed.
TEST_F(RetentionPruneTest, WithoutAnActivePolicyEverySnapshotStays) {
  const struct {
    const char* label;
    const char* policy;  // null: none stored
  } cases[] = {
      {"no policy", nullptr},
      {"policyType 0",
       R"({"prefix":"Share#","name":"s","policyType":0,"recently":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qumo::test::ScopedStateRoot root;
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
// is recorded as failed and the log says so.
TEST_F(RetentionPruneTest, AFailingRunRemovesNothing) {
  const char* kActive =
      R"({"prefix":"Share#","name":"s","policyType":1,"recently":1})";
  // Each row makes one input of the decision unusable: the engine, the policy, the stored time
  // zone or the appliance's own zone. The log text differs by cause, while the recorded outcome is
  // the same for all.
  const struct {
    const char* label;
    const char* policy;
    const char* timezone;
    const char* fault;
    int code;
    std::vector<std::string> log;
    // Rows that leave this out get UTC0; the last row alone sets another zone, to make the
    // appliance's setting the thing that fails.
    const char* appliance_tz = "UTC0";
  } cases[] = {
      {"engine failing",
       kActive,
       nullptr,
       "QUMORetentionPlanKeep",
       QUMO_ERR_FAULT_INJECTED,
       {"3 Retention run for shared folder [s] failed: the snapshots to keep "
        "could not be chosen; no snapshot was removed."}},
      {"damaged policy",
       R"({"policyType":1,"recently":"all"})",
       nullptr,
       nullptr,
       QUMO_ERR_BAD_TEXT,
       {"3 Retention run for shared folder [s] failed: its stored policy is "
        "damaged; no snapshot was removed."}},
      {"damaged time zone",
       kActive,
       "UTC0",
       nullptr,
       QUMO_ERR_BAD_TEXT,
       {"3 Retention run for shared folder [s] failed: its stored time zone "
        "is damaged; no snapshot was removed."}},
      {"time zone naming a file",
       kActive,
       R"({"prefix":"Share#","name":"s","posixTz":"/etc/passwd"})",
       nullptr,
       QUMO_ERR_BAD_TEXT,
       {"3 Retention run for shared folder [s] failed: its stored time zone "
        "is damaged; no snapshot was removed."}},
      {"time zone the engine cannot read",
       kActive,
       R"({"prefix":"Share#","name":"s","posixTz":"CET-1CEST"})",
       nullptr,
       QUMO_ERR_BAD_TEXT,
       {"3 Retention run for shared folder [s] failed: its stored time zone "
        "is damaged; no snapshot was removed."}},
      {"the appliance's zone unreadable",
       kActive,
       nullptr,
       nullptr,
       QUMO_ERR_BAD_TEXT,
       {"3 Retention run for shared folder [s] failed: the appliance's time "
        "zone cannot be read; no snapshot was removed."},
       "Mars/Olympus_Mons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    qumo::test::ScopedStateRoot root;
    SetUp();
    // The text is written as a raw record under prefix and name, since some rows store text that
    // holds neither or is not JSON at all.
    ASSERT_EQ(QUMORetentionRawRecordSet(QUMO_RETENTION_POLICY_RECORD, "Share#",
                                        "s", c.policy),
              0);
    if (c.timezone != nullptr) {
      ASSERT_EQ(QUMORetentionRawRecordSet(QUMO_RETENTION_TIMEZONE_RECORD,
                                          "Share#", "s", c.timezone),
                0);
    }
    {
      // The zone and the fault last to the end of this block, so the snapshots, runs and log are
      // read back under normal conditions. The error code is checked inside, straight after the
      // run that set it.
      const qumo::test::ScopedEnv tz("TZ", c.appliance_tz);
      const qumo::test::ScopedFault fault(c.fault == nullptr ? "" : c.fault);
      EXPECT_EQ(Run(), -1);
      EXPECT_EQ(NUBCErrGet(), c.code);
    }
    EXPECT_EQ(SnapshotNames(), kAllSnapshots);
    const Json::Value runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["outcome"].asString(), "prune_failed");
    // The record carries the policy text even when that text is the damaged part. The number kept
    // is null, not 0, because no choice was made.
    EXPECT_EQ(runs[0]["policy"].asString(), c.policy);
    EXPECT_TRUE(runs[0]["kept"].isNull());
    EXPECT_EQ(LogEvents(), c.log);
  }
}

// A LUN with the same name is set up beside the shared folder, to show that forgetting the
// snapshots of one kind leaves the other kind's alone.
TEST_F(RetentionPruneTest, ARunForARemovedTargetForgetsItsSnapshots) {
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_LUN, "s"), 0);
  ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_LUN, "s", "other kind", June(1)), 0);
  ASSERT_EQ(QUMOTargetRemove(QUMO_TARGET_SHARE, "s"), 0);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(SnapshotNames(), std::vector<std::string>{});
  EXPECT_EQ(Runs()[0]["outcome"].asString(), "target_removed");
  // Forgetting a removed target is not counted as pruning, so the number stays null although
  // twelve snapshots are gone.
  EXPECT_TRUE(Runs()[0]["removed"].isNull());
  EXPECT_EQ(LogEvents(),
            std::vector<std::string>{
                "1 Retention run for shared folder [s] found it removed and "
                "forgot its policy, time zone and snapshots."});
  // The one snapshot of the LUN is still listed. The callback does nothing, as the returned count
  // is all that is needed.
  EXPECT_EQ(
      QUMOSnapshotList(
          QUMO_TARGET_LUN, "s", [](const char*, time_t, void*) {}, nullptr),
      1);
}

// A lookup that fails says nothing about whether the target exists, so it must not be treated as a
// removed target: the twelve snapshots stay, and the run fails with the callback error.
TEST_F(RetentionPruneTest, ARegistryFailureIsLoggedAsAnError) {
  const qumo::test::ScopedFault fault("QUMORETAINERShareRetentionTargetGet");
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_CALLBACK);
  EXPECT_EQ(SnapshotNames(), kAllSnapshots);
  EXPECT_EQ(LogEvents(),
            std::vector<std::string>{
                "3 Retention run for shared folder [s] failed: the target "
                "registry failed; no snapshot was removed."});
}

// A policy that keeps nothing is a mistake: the run removes nothing,
// records its outcome as such and warns in the log, whatever the kind.
TEST_F(RetentionPruneTest, APolicyThatKeepsNothingRemovesNothing) {
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_LUN, "l"), 0);
  ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_LUN, "l", nullptr, June(1)), 0);
  // Two forms of a policy that keeps nothing: every count at 0, and a single negative count with
  // the others left out. The second belongs to a LUN with one snapshot, so both kinds are covered.
  for (
      const char* policy :
      {R"({"prefix":"Share#","name":"s","policyType":1,"recently":0,"hourly":0,)"
       R"("daily":0,"weekly":0,"monthly":0,"yearly":0})",
       R"({"prefix":"Lun#","name":"l","policyType":2,"hourly":-3})"}) {
    ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(policy), 0);
  }
  // An empty policy does not make the run fail: it answers 0 and shows itself in the outcome and
  // in a log event of level 2.
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(
      QUMORETENTIONRunPolicy("Lun#", "l", QUMORETAINERiSCSIRetentionTargetGet,
                             QUMORETAINERiSCSIRetentionTargetDelete, 0),
      0);
  EXPECT_EQ(SnapshotNames(), kAllSnapshots);
  const Json::Value runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["outcome"].asString(), "empty_policy");
  EXPECT_EQ(runs[0]["kept"].asInt64(), 12);
  EXPECT_EQ(runs[0]["removed"].asInt64(), 0);
  EXPECT_EQ(runs[1]["outcome"].asString(), "empty_policy");
  EXPECT_EQ(runs[1]["kept"].asInt64(), 1);
  EXPECT_EQ(LogEvents(),
            (std::vector<std::string>{
                "2 Retention run for shared folder [s] removed nothing: its "
                "policy keeps no snapshot.",
                "2 Retention run for LUN [l] removed nothing: its policy keeps "
                "no snapshot."}));
}

// The run's removals are committed before its log record is written; a
// log that cannot be written then leaves the record pending, and the next
// run writes it, with the time of the run it tells of.
TEST_F(RetentionPruneTest, ALogRecordThatCannotBeWrittenIsWrittenByTheNextRun) {
  ASSERT_EQ(
      QUMORETENTIONJsonSetPolicyInfo(
          R"({"prefix":"Share#","name":"s","policyType":1,"recently":3})"),
      0);
  {
    // The fault lasts for this block and so for the first run alone; the second run can write to
    // the log again.
    const qumo::test::ScopedFault fault("QUMOLogAppendOnce");
    EXPECT_EQ(Run(), 0) << "the run itself was made";
  }
  // The pruning holds although the log could not be written: three snapshots remain, and the
  // record has logged set to false to show that its event is still owed.
  EXPECT_EQ(SnapshotNames().size(), 3u);
  Json::Value runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["outcome"].asString(), "target_present");
  EXPECT_FALSE(runs[0]["logged"].asBool());
  EXPECT_EQ(LogEvents(), std::vector<std::string>{});

  ASSERT_EQ(Run(), 0);
  runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0]["logged"].asBool());
  EXPECT_TRUE(runs[1]["logged"].asBool());
  // The owed event comes first, with the numbers of its own run, 9 removed. The second run had
  // three snapshots left to look at and removed none.
  EXPECT_EQ(LogEvents(),
            (std::vector<std::string>{
                "1 Retention run for shared folder [s] kept 3 snapshots and "
                "removed 9.",
                "1 Retention run for shared folder [s] kept 3 snapshots and "
                "removed 0."}));
}

// The log record of a run that pruned Share#s.
std::string RunEvent(const Json::Value& run) {
  // Built from the numbers in the run record, so comparing it with the log shows that both tell of
  // the same removals.
  return "1 Retention run for shared folder [s] kept " +
         std::to_string(run["kept"].asInt64()) + " snapshots and removed " +
         std::to_string(run["removed"].asInt64()) + ".";
}

// Whether the log, the run records and the snapshots tell one story: each
// logged run has exactly one record of its own in the log, in order, a run
// not logged yet has none, and what is left of the snapshots is what the
// last recorded run kept (all of them when no run is recorded).
std::string Disagreement(const Json::Value& runs,
                         const std::vector<std::string>& events,
                         size_t snapshots) {
  std::vector<std::string> owed;
  for (const Json::Value& run : runs) {
    if (run["logged"].asBool()) owed.push_back(RunEvent(run));
  }
  // Comparing the whole lists covers text, order and number at once: an event written twice, or
  // one for a run not marked as logged, makes them differ.
  if (events != owed) return "the log does not match the logged runs";
  // With no run recorded, nothing may have been pruned, so all twelve snapshots of SetUp must be
  // there.
  const size_t left =
      runs.empty() ? 12 : runs[runs.size() - 1]["kept"].asUInt();
  if (snapshots != left) return "the snapshots do not match the last run";
  return "";
}

// A run killed at each of its commit points: before its transaction
// commits, after the commit and before its log record, and after its log
// record before that is marked written. Log, run records and snapshots
// agree afterwards, and once the next run has written what was owed.
TEST_F(RetentionPruneTest, ARunKilledAnywhereLeavesEverythingInAgreement) {
  // The policy keeps two snapshots, so 12 or 2 tells whether the removals were committed. Before
  // the commit there is no run, event or removal; after it the run and its removals appear
  // together; the third row adds the event but not yet the mark.
  const struct {
    const char* step;
    size_t runs;       // recorded after the kill
    size_t log;        // records in the log after the kill
    size_t snapshots;  // left after the kill
  } cases[] = {
      {"QUMORETENTIONRunPolicy:planned", 0, 0, 12},
      {"QUMORETENTIONRunPolicy:committed", 1, 0, 2},
      {"QUMORETENTIONRunPolicy:logged", 1, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    qumo::test::ScopedStateRoot root;
    SetUp();
    ASSERT_EQ(
        QUMORETENTIONJsonSetPolicyInfo(
            R"({"prefix":"Share#","name":"s","policyType":1,"recently":2})"),
        0);
    {
      // The run stops at the named step and is killed there. Its result is turned into text
      // because the held body returns a string.
      qumo::test::HeldStep run(c.step,
                               [this] { return std::to_string(Run()); });
      // If the run never reached the step, for example because its name had changed, the kill
      // would test nothing, so the test stops here.
      ASSERT_TRUE(run.held());
      run.Kill();
    }
    Json::Value runs = Runs();
    EXPECT_EQ(runs.size(), c.runs);
    EXPECT_EQ(LogEvents().size(), c.log);
    EXPECT_EQ(SnapshotNames().size(), c.snapshots);
    if (c.runs == 1) {
      // This holds for the last row too, where the event is already in the log but the run died
      // before it was marked as logged.
      EXPECT_FALSE(runs[0]["logged"].asBool()) << "its log record is owed";
    }
    // The log tells of no run that is not recorded with its removals.
    for (const std::string& event : LogEvents()) {
      ASSERT_EQ(runs.size(), 1u) << event;
      EXPECT_EQ(event, RunEvent(runs[0]));
    }
    // The next run settles what the killed one left open. When the event had already been written,
    // it must be marked and not written a second time, which the final comparison would show as an
    // extra event.
    ASSERT_EQ(Run(), 0);
    runs = Runs();
    // One more record than after the kill. In the first row the killed run left none, so the new
    // run is the only one and does the pruning itself.
    ASSERT_EQ(runs.size(), c.runs + 1);
    for (const Json::Value& run : runs) {
      EXPECT_TRUE(run["logged"].asBool()) << "nothing is owed any more";
    }
    EXPECT_EQ(Disagreement(runs, LogEvents(), SnapshotNames().size()), "");
  }
}

}  // namespace
