#include "answer.h"

#include <json/writer.h>
#include <stdio.h>

#include "webapi_host.h"

namespace qumo_webapi {

const char kCgiJsonHeader[] =
    "Content-Type: application/json; charset=utf-8\r\n\r\n";

Json::Value HostErrorAnswer(int code) {
  QUMO::APIResponse response;
  response.SetError(code);
  return response.ToJson();
}

namespace {

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace

std::string AnswerText(const Json::Value& answer, bool cgi) {
  // JSON objects keep their members sorted by name; "success" is put first
  // by hand so that the answer reads as documented.
  const bool success = answer["success"].asBool();
  const std::string json =
      success ? "{\"success\":true,\"data\":" + CompactJson(answer["data"]) + "}\n"
              : "{\"success\":false,\"error\":" + CompactJson(answer["error"]) +
                    "}\n";
  return cgi ? kCgiJsonHeader + json : json;
}

bool WriteOutput(const std::string& text) {
  const size_t written = fwrite(text.data(), 1, text.size(), stdout);
  return fflush(stdout) == 0 && written == text.size();
}

}  // namespace qumo_webapi
