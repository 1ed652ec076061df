/*
 * Compares the exact text written for an answer with a table of expected bytes. Each row is
 * rendered twice, from a whole JSON value through AnswerText and from an APIResponse filled with
 * the same content through ResponseText, and both must match, so the two writers cannot drift
 * apart.
 */
#include "answer.h"

#include <gtest/gtest.h>

namespace {

Json::Value Success(const Json::Value& data) {
  Json::Value answer;
  answer["success"] = true;
  answer["data"] = data;
  return answer;
}

TEST(AnswerTest, AnswerText) {
  Json::Value data;
  data["text"] = "caf\xC3\xA9";
  data["list"].append(1);
  struct Case {
    const char* label;
    Json::Value answer;
    bool cgi;
    std::string text;
  };
  // The empty line ends the CGI header block. Only the row with cgi set expects it; the others
  // start directly with the JSON.
  const std::string header =
      "Content-Type: application/json; charset=utf-8\r\n\r\n";
  Json::Value broken;
  broken["items"].append(Json::Value());
  // The literal is split because a hex escape takes as many hex digits as follow, so the b would
  // otherwise become part of it.
  broken["items"][0]["user"] =
      "a\xFF"
      "b";
  // A three-byte sequence cut off after two bytes. Each stray byte is replaced on its own, so the
  // expected text holds two U+FFFD here.
  broken["items"][0]["event"] = "\xE2\x82";
  broken["n\xC0"] = 1;
  // Every member name valid: only the nested text needs mending.
  Json::Value nested;
  nested["log_list"].append(Json::Value());
  nested["log_list"][0]["user"] = "j\xFFrgen";
  nested["log_list"][0]["level"] = "info";
  const Case cases[] = {
      {"error", qumo::webapi::HostErrorAnswer(102), false,
       "{\"success\":false,\"error\":{\"code\":102}}\n"},
      {"success with null", Success(Json::Value()), false,
       "{\"success\":true,\"data\":null}\n"},
      {"success, UTF-8 as is", Success(data), false,
       "{\"success\":true,\"data\":{\"list\":[1],\"text\":\"caf\xC3\xA9\"}}\n"},
      {"invalid UTF-8 in texts and names becomes U+FFFD", Success(broken),
       false,
       "{\"success\":true,\"data\":{\"items\":[{\"event\":"
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"user\":\"a\xEF\xBF\xBD"
       "b\"}],"
       "\"n\xEF\xBF\xBD\":1}}\n"},
      {"invalid UTF-8 nested under valid names becomes U+FFFD", Success(nested),
       false,
       "{\"success\":true,\"data\":{\"log_list\":[{\"level\":\"info\","
       "\"user\":\"j\xEF\xBF\xBDrgen\"}]}}\n"},
      {"CGI error", qumo::webapi::HostErrorAnswer(108), true,
       header + "{\"success\":false,\"error\":{\"code\":108}}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qumo::webapi::AnswerText(c.answer, c.cgi), c.text) << c.label;
    // A handler's answer is written from its response in place, the same way.
    QUMO::APIResponse response;
    if (c.answer["success"].asBool()) {
      response.SetSuccess(c.answer["data"]);
    } else {
      response.SetError(c.answer["error"]["code"].asInt(), Json::Value());
    }
    EXPECT_EQ(qumo::webapi::ResponseText(response, c.cgi), c.text) << c.label;
  }
}

}  // namespace
