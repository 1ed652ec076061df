#include "answer.h"

#include <json/writer.h>
#include <stdio.h>

#include <memory>
#include <sstream>
#include <string_view>

#include "host_codes.h"
#include "utf8_text.h"
#include "webapi_host.h"

namespace qumo::webapi {

const char kCgiJsonHeader[] =
    "Content-Type: application/json; charset=utf-8\r\n\r\n";

Json::Value HostErrorAnswer(int code) {
  QUMO::APIResponse response;
  response.SetError(code);
  return response.ToJson();
}

namespace {

// |value| with every string and member name made valid UTF-8, so that the
// answer stays JSON even when a record's text is not.
Json::Value WithValidUtf8(const Json::Value& value) {
  switch (value.type()) {
    case Json::stringValue: {
      const std::string text = value.asString();
      return IsValidUtf8(text) ? value : Json::Value(ToValidUtf8(text));
    }
    case Json::arrayValue: {
      Json::Value array(Json::arrayValue);
      for (const Json::Value& element : value) {
        array.append(WithValidUtf8(element));
      }
      return array;
    }
    case Json::objectValue: {
      Json::Value object(Json::objectValue);
      for (auto member = value.begin(); member != value.end(); ++member) {
        object[ToValidUtf8(member.name())] = WithValidUtf8(*member);
      }
      return object;
    }
    default:
      return value;
  }
}

// True when every string and member name in |value| is valid UTF-8, as an
// answer nearly always is; checked in place, so that a large answer is not
// copied only to find nothing to mend.
bool HoldsValidUtf8(const Json::Value& value) {
  switch (value.type()) {
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      return !value.getString(&begin, &end) ||
             IsValidUtf8(std::string_view(begin, end - begin));
    }
    case Json::arrayValue:
    case Json::objectValue:
      for (auto member = value.begin(); member != value.end(); ++member) {
        const char* name_end = nullptr;
        const char* name = member.memberName(&name_end);
        if (name != nullptr &&
            !IsValidUtf8(std::string_view(name, name_end - name))) {
          return false;
        }
        if (!HoldsValidUtf8(*member)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Writes |value| as compact JSON to |out|, straight from the tree, so that
// a large answer is never held a second time as text.
void WriteCompactJson(const Json::Value& value, std::ostream& out) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  if (HoldsValidUtf8(value)) {
    writer->write(value, &out);
  } else {
    writer->write(WithValidUtf8(value), &out);
  }
}

// JSON objects keep their members sorted by name; "success" is put first
// by hand so that the answer reads as documented.
void WriteAnswerLine(bool success, const Json::Value& body, bool cgi,
                     std::ostream& out) {
  if (cgi) out << kCgiJsonHeader;
  out << (success ? "{\"success\":true,\"data\":"
                  : "{\"success\":false,\"error\":");
  WriteCompactJson(body, out);
  out << "}\n";
}

}  // namespace

std::string HostErrorText(int code, bool cgi, const std::string& allowed) {
  const std::string text = AnswerText(HostErrorAnswer(code), cgi);
  if (!cgi) return text;
  switch (code) {
    case kChangeNotByPost:
      return "Status: 405 Method Not Allowed\r\nAllow: " + allowed + "\r\n" +
             text;
    case kChangeWithoutIntent:
      return "Status: 403 Forbidden\r\n" + text;
    default:
      return text;
  }
}

std::string AnswerText(const Json::Value& answer, bool cgi) {
  const bool success = answer["success"].asBool();
  std::ostringstream out;
  WriteAnswerLine(success, answer[success ? "data" : "error"], cgi, out);
  return out.str();
}

void WriteResponse(const QUMO::APIResponse& response, bool cgi,
                   std::ostream& out) {
  if (response.IsSuccess()) {
    WriteAnswerLine(true, response.Data(), cgi, out);
    return;
  }
  Json::Value error(Json::objectValue);
  error["code"] = response.ErrorCode();
  WriteAnswerLine(false, error, cgi, out);
}

std::string ResponseText(const QUMO::APIResponse& response, bool cgi) {
  std::ostringstream out;
  WriteResponse(response, cgi, out);
  return out.str();
}

bool WriteOutput(const std::string& text) {
  const size_t written = fwrite(text.data(), 1, text.size(), stdout);
  return fflush(stdout) == 0 && written == text.size();
}

}  // namespace qumo::webapi
