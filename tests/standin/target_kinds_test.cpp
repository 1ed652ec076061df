// The stand-in's table of target kinds, found by number, word and prefix.
#include "target_kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using qumo::common::kTargetKinds;
using qumo::common::TargetKind;

TEST(TargetKindsTest, EachKindIsFoundByItsNumberWordAndPrefix) {
  std::set<std::string> prefixes;
  for (const TargetKind& kind : kTargetKinds) {
    SCOPED_TRACE(kind.type);
    // Compares addresses, not contents: the three lookups have to return pointers into
    // kTargetKinds itself, not to copies.
    EXPECT_EQ(qumo::common::TargetKindOf(kind.kind), &kind);
    EXPECT_EQ(qumo::common::TargetKindNamed(kind.type), &kind);
    EXPECT_EQ(qumo::common::TargetKindWithPrefix(kind.prefix), &kind);
    EXPECT_EQ(std::string(kind.prefix), std::string(kind.type) + "#");
    prefixes.insert(kind.prefix);
  }
  // Being a set, this fails when two kinds share a prefix, and also when a kind is added to the
  // table without being added here.
  EXPECT_EQ(prefixes, (std::set<std::string>{"Share#", "Lun#", "Volume#"}));
  EXPECT_EQ(qumo::common::TargetKindOf(QUMO_TARGET_LUN)->noun,
            std::string("LUN"));
}

TEST(TargetKindsTest, NothingElseIsAKind) {
  // Words match whole and by case: a lower-case first letter, a trailing space or the prefix's "#"
  // is enough to miss.
  for (const char* text : {"share", "Share#", "", "Lun ", "Folder"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(qumo::common::TargetKindNamed(text), nullptr);
  }
  EXPECT_EQ(qumo::common::TargetKindWithPrefix("Share"), nullptr);
  EXPECT_EQ(qumo::common::TargetKindOf(0), nullptr);
  EXPECT_EQ(qumo::common::TargetKindOf(4), nullptr);
}

TEST(TargetKindsTest, TheWordsOfAMessage) {
  EXPECT_EQ(qumo::common::TargetTypeWords(), "Share, Lun or Volume");
  // The argument is put on both sides of each word, but not around the commas or the "or".
  EXPECT_EQ(qumo::common::TargetTypeWords("\""),
            "\"Share\", \"Lun\" or \"Volume\"");
}

}  // namespace
