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
#include "tests/support/state_root.h"

namespace {

// Reads the record back through the public call. After a failure it returns a null value, whose
// size is also 0, but the expectations here have then already failed the test.
Json::Value Runs() {
  char* text = nullptr;
  EXPECT_EQ(QUMORetentionRunsJsonGet(&text), 0);
  if (text == nullptr) return Json::Value();
  Json::Value runs;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text, text + strlen(text), &runs, nullptr)) << text;
  // The library hands the text over to the caller, who frees it.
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
// A lookup answers 1 for a target that is there, 0 for one that is gone and a negative number for
// a failure; a removal answers 0 for success.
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
  // The callbacks are plain functions without a context argument, so they share globals. These are
  // reset for each test to a target that is present and a removal that succeeds.
  void SetUp() override {
    calls.clear();
    lookup_answer = 1;
    removal_answer = 0;
  }
  qumo_test::ScopedStateRoot root_;
};

TEST_F(RetentionRunTest, NoRunsRecordedReadsAsAnEmptyArray) {
  EXPECT_EQ(Runs(), Json::Value(Json::arrayValue));
  // Reading the record must not create the directory either.
  EXPECT_NE(access(root_.Path("var").c_str(), F_OK), 0);
}

// The cases share one state root, so the record grows by one run per case and their order matters.
// "target gone" comes last because a completed removal also drops the stored policy, which the
// earlier cases for "s" still need to find.
TEST_F(RetentionRunTest, EachOutcomeIsRecordedWithThePolicyFound) {
  const std::string policy = "{\"prefix\":\"Share#\",\"name\":\"s\",\"hourly\":1}";
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(policy.c_str()), 0);
  struct Case {
    const char* name;
    const char* target;
    int lookup, removal;
    int result;
    // The callback calls expected, in order: the removal is called only after a lookup that
    // answered 0, so neither a present target nor a failed lookup leads to a delete.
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
    // A failed run reports the callback error, yet it is recorded like the others, as the count
    // below checks.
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
      // The record keeps the policy as the very text that was stored, not a reformatted copy.
      EXPECT_EQ(run["policy"].asString(), policy);
    } else {
      EXPECT_TRUE(run["policy"].isNull());
    }
    EXPECT_GT(run["time"].asInt64(), 0);
    // Ids rise strictly: the first is above 0 and each later one above the run before it.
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
  // No target "l" was registered, so the real lookup finds none and the run goes on to the
  // removal, which must drop both the policy and its timezone.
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
  // Registering the target is what makes the real lookup find it, so the run stops before the
  // removal and the policy stays.
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_VOLUME, "v"), 0);
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Volume#\",\"name\":\"v\"}"), 0);
  EXPECT_EQ(QUMORETENTIONRunPolicy("Volume#", "v", QUMORETAINERVolumeRetentionTargetGet,
                                   QUMORETAINERVolumeRetentionTargetDelete, 0),
            0);
  EXPECT_EQ(StoredPolicy("Volume#", "v"), "{\"prefix\":\"Volume#\",\"name\":\"v\"}");
  EXPECT_TRUE(Runs()[0]["target_existed"].asBool());
}

// Each case spoils one argument and leaves the others good, so a failure points at the check for
// that argument.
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
  // A refused run neither calls back nor leaves a record.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Runs().size(), 0u);
}

// The module runs the policy in a child forked from a process that has
// already used the store.
TEST_F(RetentionRunTest, WorksInAForkedChild) {
  // This write and the read after it use the store in the parent first, so the child inherits
  // whatever state the library keeps from them.
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"Share#\",\"name\":\"s\"}"), 0);
  ASSERT_EQ(Runs().size(), 0u);
  const pid_t child = fork();
  if (child == 0) {
    // The verdict travels as the exit status, and _exit keeps the child from going on with the
    // parent's remaining tests.
    _exit(QUMORETENTIONRunPolicy("Share#", "s", QUMORETAINERShareRetentionTargetGet,
                                 QUMORETAINERShareRetentionTargetDelete, 0) == 0
              ? 0
              : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  // The record is read only after the child has ended, so its run is complete by then.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Json::Value runs = Runs();
  // The parent sees the run that the child recorded, so the record cannot live in the memory of
  // one process.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["outcome"].asString(), "target_removed");
  EXPECT_EQ(StoredPolicy("Share#", "s"), "<none>");
}

}  // namespace
