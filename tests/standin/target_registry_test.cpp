// The registry of targets and the six lookup and removal operations that a
// retention run is given.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "tests/support/state_root.h"

namespace {

// Ties a kind's number and record prefix to its own pair of lookup and delete operations, so that
// one loop can put the three kinds through the same checks.
struct Kind {
  const char* name;
  int kind;
  const char* prefix;
  QUMORETENTIONTargetGetFunc get;
  QUMORETENTIONTargetDeleteFunc del;
};

const Kind kKinds[] = {
    {"Share", QUMO_TARGET_SHARE, "Share#", QUMORETAINERShareRetentionTargetGet,
     QUMORETAINERShareRetentionTargetDelete},
    {"Lun", QUMO_TARGET_LUN, "Lun#", QUMORETAINERiSCSIRetentionTargetGet,
     QUMORETAINERiSCSIRetentionTargetDelete},
    {"Volume", QUMO_TARGET_VOLUME, "Volume#",
     QUMORETAINERVolumeRetentionTargetGet,
     QUMORETAINERVolumeRetentionTargetDelete},
};

// The listing's callback. The context is the vector that List passes in, and the name is copied
// into a string, so its pointer need not outlive the call.
void AddName(const char* name, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(name);
}

std::vector<std::string> List(int kind) {
  std::vector<std::string> names;
  // A negative result means failure, so an empty vector from a listing that succeeded really means
  // no targets.
  EXPECT_GE(QUMOTargetList(kind, AddName, &names), 0);
  return names;
}

// Asks through the given getter whether a record is stored. The id is put together without JSON
// escaping, so names passed here must not hold quotes or backslashes.
bool HasRecord(int (*get)(const char*, char**), const std::string& prefix,
               const std::string& name) {
  const std::string id =
      "{\"prefix\":\"" + prefix + "\",\"name\":\"" + name + "\"}";
  // Starts as null so that the free below is harmless when the getter fails without setting it.
  char* text = nullptr;
  const int result = get(id.c_str(), &text);
  free(text);
  return result == 0;
}

// GoogleTest builds a new fixture for each test, so each one starts with a state root of its own.
class TargetRegistryTest : public ::testing::Test {
 protected:
  qumo::test::ScopedStateRoot root_;
};

TEST_F(TargetRegistryTest, AnEmptyRegistryKnowsNoTargetAndCreatesNothing) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(kind.get("x"), 0);
    // Deleting an unknown target through the retention operation counts as success (0), while
    // QUMOTargetRemove reports an absent one with 1.
    EXPECT_EQ(kind.del("x"), 0);
    EXPECT_TRUE(List(kind.kind).empty());
    EXPECT_EQ(QUMOTargetRemove(kind.kind, "x"), 1);
  }
  // Lookups, listings and removals on an empty root must not create the "var" directory as a side
  // effect.
  EXPECT_NE(access(root_.Path("var").c_str(), F_OK), 0);
}

TEST_F(TargetRegistryTest, TargetsAreKnownOnlyToTheirOwnKind) {
  // The three targets are all added before any lookup, so a lookup that ignored the kind would
  // find the others' names. Of the nine pairs checked below, three answer 1 and six answer 0.
  for (const Kind& kind : kKinds) {
    ASSERT_EQ(
        QUMOTargetAdd(kind.kind, (std::string("only ") + kind.name).c_str()),
        0);
  }
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    for (const Kind& other : kKinds) {
      const std::string name = std::string("only ") + other.name;
      EXPECT_EQ(kind.get(name.c_str()), &kind == &other ? 1 : 0) << name;
    }
  }
}

TEST_F(TargetRegistryTest, AddListAndRemove) {
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "b"), 0);
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "a b"), 0);
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "b"), 0) << "adding twice is fine";
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "\xc3\xa9"), 0);
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "'; DROP TABLE targets; --"), 0);
  // The order is that of the bytes: the quote (0x27) comes before the letters, and the two-byte
  // UTF-8 name (0xC3 0xA9) comes last. "b" was added twice but is listed once, and the SQL text is
  // stored as a plain name.
  EXPECT_EQ(List(QUMO_TARGET_SHARE),
            (std::vector<std::string>{"'; DROP TABLE targets; --", "a b", "b",
                                      "\xc3\xa9"}));
  EXPECT_EQ(QUMOTargetRemove(QUMO_TARGET_SHARE, "b"), 0);
  EXPECT_EQ(QUMOTargetRemove(QUMO_TARGET_SHARE, "b"), 1);
  EXPECT_EQ(QUMORETAINERShareRetentionTargetGet("b"), 0);
  EXPECT_EQ(QUMORETAINERShareRetentionTargetGet("a b"), 1);
}

TEST_F(TargetRegistryTest, DeleteForgetsBothRecordsOfThatTargetOnly) {
  // Stores a policy and a time zone record for "t" and "u" under each prefix, so that a delete
  // that reaches too far has a neighbour to damage.
  for (const Kind& kind : kKinds) {
    for (const char* name : {"t", "u"}) {
      const std::string record = std::string("{\"prefix\":\"") + kind.prefix +
                                 "\",\"name\":\"" + name + "\"}";
      ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(record.c_str()), 0);
      ASSERT_EQ(QUMORETENTIONJsonSetPolicyTimezone(record.c_str()), 0);
    }
  }
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_EQ(kind.del("t"), 0);
    EXPECT_FALSE(HasRecord(QUMORETENTIONJsonGetPolicyInfo, kind.prefix, "t"));
    EXPECT_FALSE(
        HasRecord(QUMORETENTIONJsonGetPolicyTimezone, kind.prefix, "t"));
    EXPECT_TRUE(HasRecord(QUMORETENTIONJsonGetPolicyInfo, kind.prefix, "u"));
    EXPECT_TRUE(
        HasRecord(QUMORETENTIONJsonGetPolicyTimezone, kind.prefix, "u"));
  }
}

TEST_F(TargetRegistryTest, UnknownKindsAndMissingNamesAreRefused) {
  EXPECT_EQ(QUMOTargetAdd(4, "x"), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_UNKNOWN_KIND);
  EXPECT_EQ(QUMOTargetRemove(0, "x"), -1);
  EXPECT_EQ(QUMOTargetList(9, AddName, nullptr), -1);
  // The kind is valid here, so the null name alone causes the refusal, and the error code differs
  // from that of an unknown kind.
  EXPECT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, nullptr), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  EXPECT_EQ(QUMORETAINERShareRetentionTargetGet(nullptr), -1);
  EXPECT_EQ(QUMOTargetList(QUMO_TARGET_SHARE, nullptr, nullptr), -1);
}

}  // namespace
