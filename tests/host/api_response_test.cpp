/*
 * Checks the state an APIResponse holds after its setters are called and the JSON it turns that
 * state into. A table runs a short sequence of calls on a fresh response and compares the
 * accessors and ToJson; a separate test covers data that is moved in.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "tests/host/json_printer.h"
#include "webapi_host.h"

namespace {

using QUMO::APIResponse;

Json::Value ErrorAnswer(int code) {
  Json::Value answer;
  answer["success"] = false;
  answer["error"]["code"] = code;
  return answer;
}

Json::Value SuccessAnswer(const Json::Value& data) {
  Json::Value answer;
  answer["success"] = true;
  answer["data"] = data;
  return answer;
}

TEST(APIResponseTest, AnswersAsTheCallsSay) {
  Json::Value page;
  page["total"] = 3;
  struct Case {
    const char* label;
    // The calls are kept as functions so that a row can make none, one or several on the response
    // under test.
    std::function<void(APIResponse*)> calls;
    bool answered;
    bool success;
    int code;
    Json::Value data;
    Json::Value json;
  };
  // An unanswered response still converts to JSON, as an error with code 0. In the error row Data
  // returns the page while ToJson shows only the code.
  const Case cases[] = {
      {"no call", [](APIResponse*) {}, false, false, 0, Json::Value(),
       ErrorAnswer(0)},
      {"success without data", [](APIResponse* r) { r->SetSuccess(); }, true,
       true, 0, Json::Value(), SuccessAnswer(Json::Value())},
      {"success with data", [&](APIResponse* r) { r->SetSuccess(page); }, true,
       true, 0, page, SuccessAnswer(page)},
      {"error keeps its data hidden",
       [&](APIResponse* r) { r->SetError(1003, page); }, true, false, 1003,
       page, ErrorAnswer(1003)},
      {"the last answer counts",
       [](APIResponse* r) {
         // The later success must also wipe the code, so 1001 is expected to read back as 0.
         r->SetError(1001);
         r->SetSuccess(Json::Value("x"));
       },
       true, true, 0, Json::Value("x"), SuccessAnswer(Json::Value("x"))},
  };
  for (const Case& c : cases) {
    APIResponse response;
    c.calls(&response);
    EXPECT_EQ(response.IsAnswered(), c.answered) << c.label;
    EXPECT_EQ(response.IsSuccess(), c.success) << c.label;
    EXPECT_EQ(response.ErrorCode(), c.code) << c.label;
    EXPECT_EQ(response.Data(), c.data) << c.label;
    EXPECT_EQ(response.ToJson(), c.json) << c.label;
    EXPECT_TRUE(response.IsOutputEnabled()) << c.label;
  }
}

// A large answer is taken over, not copied: the very values the handler
// built are answered, and its own variable is left null.
TEST(APIResponseTest, SuccessTakesItsDataOver) {
  Json::Value data(Json::objectValue);
  data["log_list"] = Json::Value(Json::arrayValue);
  data["log_list"].append("first");
  // The element's address is remembered because a deep copy would hold equal text at another
  // address; comparing values alone could not tell a copy from a move.
  const Json::Value* element = &data["log_list"][0];
  APIResponse response;
  // An error set first makes sure the moving overload of SetSuccess clears the earlier code as
  // well.
  response.SetError(1002);
  response.SetSuccess(std::move(data));
  EXPECT_TRUE(response.IsSuccess());
  EXPECT_EQ(response.ErrorCode(), 0);
  EXPECT_EQ(&response.Data()["log_list"][0], element);
  EXPECT_EQ(response.Data()["log_list"][0].asString(), "first");
  EXPECT_TRUE(data.isNull());  // NOLINT(bugprone-use-after-move): the point
}

}  // namespace
