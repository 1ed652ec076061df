// QUMORetentionTargetJsonGet: a target's snapshots and runs, read as one
// state even while a run commits between its two reads.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "tests/support/held_step.h"
#include "tests/support/state_root.h"

namespace {

// Names the point inside QUMORetentionTargetJsonGet where the read is to be held. It has to match
// the name used there, or the read cannot be stopped between its two parts.
constexpr char kBetweenReads[] = "QUMORetentionTargetJsonGet:between-reads";

// Hands back the text as a string, so it can be run directly or given to HeldStep as the body. A
// failure gives "failed", which is not JSON and so makes Parse report it.
std::string TargetState() {
  char* text = nullptr;
  if (QUMORetentionTargetJsonGet(QUMO_TARGET_SHARE, "s", &text) != 0) {
    return "failed";
  }
  const std::string copy = text;
  free(text);
  return copy;
}

Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  EXPECT_TRUE(
      reader->parse(text.data(), text.data() + text.size(), &value, nullptr))
      << text;
  return value;
}

// Whether the snapshots are what the last recorded run left (all twelve
// when no run is recorded).
bool BelongTogether(const Json::Value& state) {
  const Json::Value& runs = state["runs"];
  // "kept" in the newest run is the number of snapshots that run left. With no run the count is
  // the twelve that SetUp takes.
  const Json::ArrayIndex left =
      runs.empty() ? 12 : runs[runs.size() - 1]["kept"].asUInt();
  return state["snapshots"].size() == left;
}

class TargetStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "s"), 0);
    ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "other"), 0);
    // One snapshot every six hours from 2023-06-01 00:00 UTC: hours 0, 6, up to 66 make twelve,
    // the last on 2023-06-03 at 18:00.
    for (int hours = 0; hours < 72; hours += 6) {
      ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", nullptr,
                                 1685577600 + hours * 3600),
                0);
    }
    // Keeps the 3 most recent, so a run on "s" takes twelve snapshots down to three. "other" gets
    // no policy record, which a later check relies on.
    ASSERT_EQ(
        QUMORETENTIONJsonSetPolicyInfo(
            R"({"prefix":"Share#","name":"s","policyType":1,"recently":3})"),
        0);
  }

  // Runs the policy with the registry's own lookup and delete operations, so the target has to be
  // registered, as SetUp does for both names.
  int Run(const char* name) {
    return QUMORETENTIONRunPolicy("Share#", name,
                                  QUMORETAINERShareRetentionTargetGet,
                                  QUMORETAINERShareRetentionTargetDelete, 0);
  }

  qumo::test::ScopedStateRoot root_;
};

TEST_F(TargetStateTest, HoldsTheSnapshotsAndTheRunsOfTheTarget) {
  // Runs the other target first, so that its run would show up in the state of "s" if runs were
  // not filtered by target.
  ASSERT_EQ(Run("other"), 0);
  ASSERT_EQ(Run("s"), 0);
  const Json::Value state = Parse(TargetState());
  ASSERT_EQ(state["snapshots"].size(), 3u);
  // The newest snapshot comes first: 1685577600 + 66 * 3600 = 1685815200.
  EXPECT_EQ(state["snapshots"][0]["name"].asString(), "snap-20230603-180000");
  EXPECT_EQ(state["snapshots"][0]["time"].asInt64(), 1685815200);
  ASSERT_EQ(state["runs"].size(), 1u) << "the runs of this target only";
  EXPECT_EQ(state["runs"][0]["name"].asString(), "s");
  EXPECT_EQ(state["runs"][0]["kept"].asInt64(), 3);
  EXPECT_TRUE(state["runs"][0]["logged"].asBool());
  EXPECT_TRUE(state["policyStored"].asBool());
  {
    // Within this block the second root replaces the fixture's. A target unknown there still gets
    // a complete, empty answer, not an error.
    qumo::test::ScopedStateRoot empty;
    EXPECT_EQ(TargetState(),
              R"({"policyStored":false,"runs":[],"snapshots":[]})");
    EXPECT_TRUE(empty.FilesWithPrefix("", "var").empty()) << "nothing created";
  }
  char* other = nullptr;
  ASSERT_EQ(QUMORetentionTargetJsonGet(QUMO_TARGET_SHARE, "other", &other), 0);
  EXPECT_FALSE(Parse(other)["policyStored"].asBool())
      << "a target without a policy record answers the defaults";
  free(other);
  char* text = nullptr;
  EXPECT_EQ(QUMORetentionTargetJsonGet(9, "s", &text), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_UNKNOWN_KIND);
  EXPECT_EQ(QUMORetentionTargetJsonGet(QUMO_TARGET_SHARE, "s", nullptr), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
}

// A run that commits while a read is held between its snapshots and its
// runs shows in neither: the read answers the state before the run, whole.
TEST_F(TargetStateTest, ARunCommittedBetweenTheReadsNeverSplitsTheAnswer) {
  // Starts TargetState and stops it after the snapshots are read but before the runs are.
  qumo::test::HeldStep read(kBetweenReads, TargetState);
  ASSERT_TRUE(read.held());
  // The run has to finish while the read is still held. If it waited for the read, the Release
  // below would never be reached.
  ASSERT_EQ(Run("s"), 0) << "a held read does not hold up a run";
  const Json::Value during = Parse(read.Release());
  EXPECT_TRUE(BelongTogether(during)) << during.toStyledString();
  // Twelve snapshots and no run is the old state. A split answer would pair twelve snapshots with
  // a run that kept 3, and BelongTogether would compare 12 with 3 and fail.
  EXPECT_EQ(during["snapshots"].size(), 12u);
  EXPECT_EQ(during["runs"].size(), 0u);

  // A read begun after the commit sees both effects of the run, which shows that the earlier
  // answer was old and the run was not lost.
  const Json::Value after = Parse(TargetState());
  EXPECT_TRUE(BelongTogether(after)) << after.toStyledString();
  EXPECT_EQ(after["snapshots"].size(), 3u);
  EXPECT_EQ(after["runs"].size(), 1u);
}

}  // namespace
