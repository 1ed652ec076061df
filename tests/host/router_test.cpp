/*
 * Checks the steps that lead from a request to a table entry: parsing the version text, turning a
 * request's optional fields into a Route, and looking that route up in an APITableEntry array.
 * Each list of cases runs through one function, and the three empty handlers serve only as
 * distinct addresses to compare, since nothing here calls them.
 */
#include "router.h"

#include <gtest/gtest.h>

#include "host_codes.h"
#include "webapi_host.h"

namespace {

using qumo::webapi::Route;

void First(QUMO::APIRequest*, QUMO::APIResponse*) {}
void Second(QUMO::APIRequest*, QUMO::APIResponse*) {}
void Third(QUMO::APIRequest*, QUMO::APIResponse*) {}

const APITableEntry kTable[] = {
    {"Test.Api", 1, "get", First},    {"Test.Api", 2, "get", Second},
    {"Test.Api", 1, "set", Third},    {"Test.Api", 1, "no_handler", nullptr},
    {"Test.Api", 1, nullptr, First},  {nullptr, 0, nullptr, nullptr},
    {"Test.Hidden", 1, "get", First},
};

TEST(RouterTest, ParseVersion) {
  struct Case {
    const char* text;
    bool ok;
    int32_t version;
  };
  // The whole text must be a decimal number with at most a leading minus. The long run of zeros
  // before 8 shows that length alone must not count as overflow, while 2147483648 is one past the
  // int32_t range.
  const Case cases[] = {
      {"1", true, 1},
      {"007", true, 7},
      {"-2", true, -2},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"99999999999", false, 0},
      {"000000000000000000000000000000000000000008", true, 8},
      {"", false, 0},
      {"-", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1.0", false, 0},
      {"1x", false, 0},
      {"\"1\"", false, 0},
  };
  for (const Case& c : cases) {
    int32_t version = 0;
    EXPECT_EQ(qumo::webapi::ParseVersion(c.text, &version), c.ok)
        << "\"" << c.text << "\"";
    // What a failed parse leaves in version is not checked.
    if (c.ok) {
      EXPECT_EQ(version, c.version) << "\"" << c.text << "\"";
    }
  }
}

TEST(RouterTest, RouteOf) {
  struct Case {
    const char* label;
    std::optional<std::string> api, version, method;
    bool ok;
  };
  const Case cases[] = {
      {"complete", "A", "1", "get", true},
      {"no api", std::nullopt, "1", "get", false},
      {"empty api", "", "1", "get", false},
      {"no version", "A", std::nullopt, "get", false},
      {"version not a number", "A", "one", "get", false},
      {"no method", "A", "1", std::nullopt, false},
      {"empty method", "A", "1", "", false},
  };
  for (const Case& c : cases) {
    qumo::webapi::Request request;
    request.api = c.api;
    request.version = c.version;
    request.method = c.method;
    Route route;
    std::string error;
    EXPECT_EQ(qumo::webapi::RouteOf(request, &route, &error), c.ok) << c.label;
    // An error text has to be present exactly when the route is refused.
    EXPECT_EQ(error.empty(), c.ok) << c.label;
    if (c.ok) {
      EXPECT_EQ(route.api, "A");
      EXPECT_EQ(route.version, 1);
      EXPECT_EQ(route.method, "get");
    }
  }
}

TEST(RouterTest, FindEntry) {
  struct Case {
    const char* label;
    Route route;
    APIHandler handler;
    int code;
  };
  // Version 2 exists and so does "set", but only at version 1, so that pair is answered as an
  // unsupported version and not as an unknown method. The api with a NUL has the explicit length
  // 10 (8 + 1 + 1); a comparison that stopped at the NUL would wrongly match Test.Api.
  const Case cases[] = {
      {"version 1", {"Test.Api", 1, "get"}, First, 0},
      {"version 2", {"Test.Api", 2, "get"}, Second, 0},
      {"other method", {"Test.Api", 1, "set"}, Third, 0},
      {"unknown version",
       {"Test.Api", 3, "get"},
       nullptr,
       qumo::webapi::kVersionNotSupported},
      {"method of another version only",
       {"Test.Api", 2, "set"},
       nullptr,
       qumo::webapi::kVersionNotSupported},
      {"unknown method",
       {"Test.Api", 1, "list"},
       nullptr,
       qumo::webapi::kNoSuchMethod},
      {"method prefix",
       {"Test.Api", 1, "ge"},
       nullptr,
       qumo::webapi::kNoSuchMethod},
      {"entry without handler",
       {"Test.Api", 1, "no_handler"},
       nullptr,
       qumo::webapi::kNoSuchMethod},
      {"api in other case",
       {"test.api", 1, "get"},
       nullptr,
       qumo::webapi::kNoSuchApi},
      {"api with a NUL byte",
       {std::string("Test.Api\0x", 10), 1, "get"},
       nullptr,
       qumo::webapi::kNoSuchApi},
      {"entry after the terminator",
       {"Test.Hidden", 1, "get"},
       nullptr,
       qumo::webapi::kNoSuchApi},
  };
  for (const Case& c : cases) {
    const qumo::webapi::RouteMatch match =
        qumo::webapi::FindEntry(kTable, c.route);
    EXPECT_EQ(match.code, c.code) << c.label;
    if (c.handler == nullptr) {
      EXPECT_EQ(match.entry, nullptr) << c.label;
    } else {
      // ASSERT leaves the test here, because the next check dereferences the entry.
      ASSERT_NE(match.entry, nullptr) << c.label;
      EXPECT_EQ(match.entry->handler, c.handler) << c.label;
    }
  }
}

TEST(RouterTest, EmptyTableHasNoApi) {
  const APITableEntry empty[] = {{nullptr, 0, nullptr, nullptr}};
  EXPECT_EQ(qumo::webapi::FindEntry(empty, {"Test.Api", 1, "get"}).code,
            qumo::webapi::kNoSuchApi);
}

}  // namespace
