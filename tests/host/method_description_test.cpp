// The plug-in's description as the host reads it: what it holds of each
// method, and the descriptions it refuses rather than guess at.
#include "method_description.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qumo::webapi::DescribesTable;
using qumo::webapi::DescriptionOf;
using qumo::webapi::DescriptionPathOf;
using qumo::webapi::MethodDescription;
using qumo::webapi::ParsePluginDescription;
using qumo::webapi::PluginDescription;
using qumo::webapi::Route;

// Puts one method's JSON text, unescaped and unchecked, in place as method m of api A, so that a
// case varies the method alone. WithMethod("true") gives {"apis": {"A": {"m": true}}}, which is
// why that case expects an error naming method m of api A.
std::string WithMethod(const std::string& method) {
  return R"({"apis": {"A": {"m": )" + method + "}}}";
}

TEST(MethodDescriptionTest, ReadsEachMethodWhateverTheVersion) {
  PluginDescription description;
  std::string error;
  ASSERT_TRUE(ParsePluginDescription(
      R"({"apis": {
        "A": {"read": {"verbs": ["GET", "POST"], "changes": false, "bounded": true},
              "write": {"verbs": ["POST"], "changes": true, "bounded": false}},
        "B": {"read": {"verbs": ["GET"], "changes": false, "bounded": false}}}})",
      &description, &error))
      << error;
  // One entry for each pair of api and method: read and write of A, read of B. The two methods
  // called read must not fall together.
  EXPECT_EQ(description.size(), 3u);
  // No version stands in the description, so a route of any number must reach the same entry; 7
  // here and 1 below are arbitrary.
  const MethodDescription* read = DescriptionOf(description, {"A", 7, "read"});
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->verbs, (std::vector<std::string>{"GET", "POST"}));
  EXPECT_FALSE(read->changes);
  EXPECT_TRUE(read->bounded);
  const MethodDescription* write =
      DescriptionOf(description, {"A", 1, "write"});
  ASSERT_NE(write, nullptr);
  EXPECT_TRUE(write->changes);
  EXPECT_FALSE(write->bounded);
  // B's read differs from A's in its bounded flag, so a lookup that went by the method name alone
  // would fail here.
  EXPECT_FALSE(DescriptionOf(description, {"B", 1, "read"})->bounded);
  // Names are matched byte for byte.
  EXPECT_EQ(DescriptionOf(description, {"A", 1, "Read"}), nullptr);
  EXPECT_EQ(DescriptionOf(description, {"C", 1, "read"}), nullptr);
}

// Each text has one flaw and must be refused as a whole, with an error that points at the flaw. A
// flag left out is refused like a wrong one: no default is put in its place.
TEST(MethodDescriptionTest, RefusesWhatItCannotTakeAtItsWord) {
  struct Case {
    const char* label;
    // A std::string and not a pointer, since WithMethod returns a temporary that each case must
    // own.
    std::string text;
    // Only a piece of the message, so its wording can change around the part that names the
    // culprit.
    const char* error_part;
  };
  const Case cases[] = {
      {"no JSON", "{\"apis\": ", "not JSON"},
      {"empty", "", "not JSON"},
      {"JSON with a comment", "{\"apis\": {}} // x", "not JSON"},
      {"no apis", "{}", "\"apis\""},
      {"another top member", R"({"apis": {}, "x": 1})", "\"apis\""},
      {"apis not an object", R"({"apis": []})", "\"apis\""},
      {"an api without methods", R"({"apis": {"A": {}}})", "api A"},
      {"a method not an object", WithMethod("true"), "method m of api A"},
      {"changes missing", WithMethod(R"({"verbs": ["GET"], "bounded": false})"),
       "\"changes\""},
      {"bounded missing", WithMethod(R"({"verbs": ["GET"], "changes": false})"),
       "\"bounded\""},
      {"a flag as a text",
       WithMethod(R"({"verbs": ["GET"], "changes": "no", "bounded": false})"),
       "\"changes\""},
      {"a misspelt member",
       WithMethod(
           R"({"verbs": ["POST"], "change": true, "changes": false, "bounded": false})"),
       "unknown member \"change\""},
      {"no verbs",
       WithMethod(R"({"verbs": [], "changes": false, "bounded": false})"),
       "\"verbs\""},
      {"a verb in lower case",
       WithMethod(R"({"verbs": ["get"], "changes": false, "bounded": false})"),
       "\"get\""},
      {"a verb twice",
       WithMethod(
           R"({"verbs": ["GET", "GET"], "changes": false, "bounded": false})"),
       "twice"},
      {"a verb not a text",
       WithMethod(R"({"verbs": [1], "changes": false, "bounded": false})"),
       "\"verbs\""},
      {"a change by GET",
       WithMethod(
           R"({"verbs": ["GET", "POST"], "changes": true, "bounded": false})"),
       "only verb must be POST"},
      {"a change by PUT",
       WithMethod(R"({"verbs": ["PUT"], "changes": true, "bounded": false})"),
       "only verb must be POST"},
  };
  for (const Case& c : cases) {
    // Starts with one entry, so that a refused text can be seen to leave the caller's description
    // alone: clearing it first would leave 0 entries, adding to it before the flaw is met would
    // leave more than 1.
    PluginDescription description = {{{"kept", "as is"}, {}}};
    std::string error;
    EXPECT_FALSE(ParsePluginDescription(c.text, &description, &error))
        << c.label;
    EXPECT_NE(error.find(c.error_part), std::string::npos)
        << c.label << ": " << error;
    EXPECT_EQ(description.size(), 1u) << c.label << ": left as it was";
  }
}

TEST(MethodDescriptionTest, EveryCallableEntryOfTheTableMustBeDescribed) {
  // Only whether a row has a handler counts here, so an empty one serves. A lambda without
  // captures converts to the plain function pointer the table holds.
  void (*const handler)(QUMO::APIRequest*, QUMO::APIResponse*) =
      [](QUMO::APIRequest*, QUMO::APIResponse*) {};
  // Both versions of A's read are covered by a single description. The row with a null handler
  // cannot be called and needs none, and the row of nulls closes the table.
  const APITableEntry table[] = {
      {"A", 1, "read", handler},
      {"A", 2, "read", handler},
      {"A", 1, "unlisted_without_handler", nullptr},
      {"B", 1, "write", handler},
      {nullptr, 0, nullptr, nullptr},
  };
  PluginDescription description = {{{"A", "read"}, {}}};
  std::string error;
  EXPECT_FALSE(DescribesTable(description, table, &error));
  EXPECT_NE(error.find("no method write of api B"), std::string::npos) << error;
  // The entry's mere presence is enough: its flags and verbs are left at their defaults, and the
  // table then passes.
  description[{"B", "write"}] = {};
  EXPECT_TRUE(DescribesTable(description, table, &error)) << error;
}

TEST(MethodDescriptionTest, LiesBesideThePlugin) {
  // The ending .so is replaced by .json, not followed by it.
  EXPECT_EQ(DescriptionPathOf("/lib/qumo/webapi/QUMO.X.so"),
            "/lib/qumo/webapi/QUMO.X.json");
  // Only an ending of the whole path counts, so the .so in the directory's name stays and .json is
  // added. A path that is nothing but .so is likewise kept whole, as it would otherwise lose its
  // name.
  EXPECT_EQ(DescriptionPathOf("dir.so/plugin"), "dir.so/plugin.json");
  EXPECT_EQ(DescriptionPathOf(".so"), ".so.json");
}

}  // namespace
