// The host's request decoding on arbitrary input: the CGI environment and
// body (query string, form body, content type and length), the typing of
// each value as JSON, the routing fields and version, the command-line
// fields, and the answer text built from the decoded parameters.
//
// Each run checks what the decoding promises: a form text encoded again
// decodes to the same fields, UTF-8 is refused exactly when it is not well
// formed, the last of a repeated name wins, a version is a decimal 32-bit
// integer, a NUL is refused, and an answer is one line of JSON that reads
// back as the answer, valid UTF-8 even when a text was not.
#include <fuzzer/FuzzedDataProvider.h>
#include <json/reader.h>
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "answer.h"
#include "fuzz_support.h"
#include "host_codes.h"
#include "module/entry.h"
#include "param_decoding.h"
#include "request_source.h"
#include "router.h"

using qumo_fuzz::Check;
using namespace qumo::webapi;

namespace {

std::string OneOf(FuzzedDataProvider* input,
                  std::initializer_list<const char*> texts) {
  const size_t pick = input->ConsumeIntegralInRange<size_t>(0, texts.size());
  if (pick == texts.size()) return input->ConsumeRandomLengthString(40);
  return *(texts.begin() + pick);
}

// Well-formed UTF-8 after the table of well-formed byte sequences in the
// Unicode standard (no overlong forms, no surrogates, nothing past
// U+10FFFF), written independently of the host's check.
bool WellFormedUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  auto in = [&](size_t at, unsigned lo, unsigned hi) {
    return at < n && s[at] >= lo && s[at] <= hi;
  };
  while (i < n) {
    const unsigned c = s[i];
    if (c <= 0x7F) {
      i += 1;
    } else if (c >= 0xC2 && c <= 0xDF && in(i + 1, 0x80, 0xBF)) {
      i += 2;
    } else if (c == 0xE0 && in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF)) {
      i += 3;
    } else if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) &&
               in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF)) {
      i += 3;
    } else if (c == 0xED && in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF)) {
      i += 3;
    } else if (c == 0xF0 && in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) &&
               in(i + 3, 0x80, 0xBF)) {
      i += 4;
    } else if (c >= 0xF1 && c <= 0xF3 && in(i + 1, 0x80, 0xBF) &&
               in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF)) {
      i += 4;
    } else if (c == 0xF4 && in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) &&
               in(i + 3, 0x80, 0xBF)) {
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// Every byte but the unreserved ones as %XX.
std::string FormEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

std::string FormText(const Fields& fields) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += '&';
    text += FormEncode(name) + "=" + FormEncode(value);
  }
  return text;
}

std::unique_ptr<Json::CharReader> StrictReader() {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// A decimal integer that fits 32 bits: an optional '-' and digits only.
bool ModelVersion(const std::string& text, int32_t* version) {
  size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
  if (at == text.size()) return false;
  long long value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + (text[at] - '0');
    if (value > 2147483648LL) return false;
  }
  if (text[0] == '-') value = -value;
  if (value > INT32_MAX) return false;
  *version = static_cast<int32_t>(value);
  return true;
}

void CheckTyped(const std::string& text) {
  const Json::Value typed = TypedValue(text);
  if (typed.isString() && typed.asString() != text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    Check(first != std::string::npos && text[first] == '"',
          "a text that is no JSON string came back changed: " + text);
  }
}

void CheckAnswerText(const Json::Value& data, bool cgi) {
  Json::Value answer(Json::objectValue);
  answer["success"] = true;
  answer["data"] = data;
  const std::string text = AnswerText(answer, cgi);
  std::string json = text;
  if (cgi) {
    Check(json.rfind(kCgiJsonHeader, 0) == 0,
          "a CGI answer without its header block");
    json.erase(0, strlen(kCgiJsonHeader));
  }
  Check(!json.empty() && json.back() == '\n' &&
            json.find('\n') == json.size() - 1,
        "an answer is not one line");
  Check(json.rfind("{\"success\":true,\"data\":", 0) == 0,
        "an answer does not begin with success");
  static const std::unique_ptr<Json::CharReader> reader = StrictReader();
  Json::Value read;
  std::string errors;
  Check(reader->parse(json.data(), json.data() + json.size(), &read, &errors),
        "an answer is not JSON: " + errors);
  Check(read == answer, "an answer does not read back as the answer");
}

// A text as a record may hold it, never checked: the answer stays JSON and
// UTF-8 whatever the bytes, and a well-formed text reads back as itself.
void CheckRawTextAnswer(const std::string& text) {
  Json::Value answer(Json::objectValue);
  answer["success"] = true;
  answer["data"]["event"] = text;
  const std::string json = AnswerText(answer, false);
  Check(WellFormedUtf8(json), "an answer is not UTF-8");
  static const std::unique_ptr<Json::CharReader> reader = StrictReader();
  Json::Value read;
  std::string errors;
  Check(reader->parse(json.data(), json.data() + json.size(), &read, &errors),
        "an answer with a raw text is not JSON: " + errors);
  if (WellFormedUtf8(text)) {
    Check(read == answer, "a well-formed text does not read back as itself");
  }
}

void CheckFields(const CgiEnvironment& env, const std::string& body) {
  Fields fields;
  std::string error;
  if (!CgiFields(env, body, &fields, &error)) {
    Check(!error.empty(), "a refused request without a reason");
    return;
  }
  for (const auto& field : fields)
    Check(!field.first.empty(), "a field without a name");

  // Encoded again, the fields decode to themselves.
  Fields again;
  Check(ParseFormFields(FormText(fields), &again, &error) && again == fields,
        "fields encoded again decode differently");

  bool well_formed = true;
  std::map<std::string, std::string> last;
  for (const auto& [name, value] : fields) {
    // A NUL would cut the text a handler reads as a C string.
    well_formed = well_formed && WellFormedUtf8(name) &&
                  WellFormedUtf8(value) &&
                  name.find('\0') == std::string::npos &&
                  value.find('\0') == std::string::npos;
    last[name] = value;
  }
  Request request;
  const bool built = BuildRequest(fields, &request, &error);
  Check(built == well_formed,
        "a text refused or taken against the standard's UTF-8 table or with a "
        "NUL");
  if (!built) return;

  Check(request.params.isObject(), "the parameters are no object");
  size_t parameters = 0;
  for (const auto& [name, value] : last) {
    if (name == "api" || name == "version" || name == "method") {
      const auto& routing = name == "api"       ? request.api
                            : name == "version" ? request.version
                                                : request.method;
      Check(routing && *routing == value,
            "a routing field is not its last value");
      continue;
    }
    ++parameters;
    CheckTyped(value);
    Check(request.params[name] == TypedValue(value),
          "a parameter is not its last value, typed");
  }
  Check(request.params.size() == parameters, "parameters that no field gave");
  CheckAnswerText(request.params, !body.empty());

  Route route;
  const bool routed = RouteOf(request, &route, &error);
  int32_t version = 0;
  const bool expected = request.api && !request.api->empty() &&
                        request.method && !request.method->empty() &&
                        request.version &&
                        ModelVersion(*request.version, &version);
  Check(routed == expected, "a route taken or refused wrongly: version " +
                                request.version.value_or("(none)"));
  if (!routed) return;
  Check(route.api == *request.api && route.method == *request.method &&
            route.version == version,
        "the route is not the request's");
  const RouteMatch match = FindEntry(GetAPITable(), route);
  if (match.entry == nullptr) {
    Check(match.code == kNoSuchApi || match.code == kNoSuchMethod ||
              match.code == kVersionNotSupported,
          "no entry and no code");
  } else {
    Check(route.api == match.entry->api &&
              route.method == match.entry->method &&
              route.version == match.entry->version,
          "the entry found is not the route's");
  }
}

void CheckArguments(const std::string& text) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  Fields fields;
  std::string error;
  bool expected = true;
  for (const std::string& arg : args)
    expected =
        expected && arg.find('=') != 0 && arg.find('=') != std::string::npos;
  Check(ArgumentFields(args, &fields, &error) == expected,
        "an argument taken or refused wrongly");
  if (!expected) return;
  Check(fields.size() == args.size(), "not one field per argument");
  for (size_t i = 0; i < args.size(); ++i) {
    Check(fields[i].first + "=" + fields[i].second == args[i],
          "an argument split wrongly");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  CgiEnvironment env;
  env.request_method = OneOf(&input, {"POST", "GET"});
  env.content_type =
      OneOf(&input, {"application/x-www-form-urlencoded",
                     " Application/X-WWW-Form-URLencoded ; charset=UTF-8",
                     "text/plain"});
  const int length_kind = input.ConsumeIntegralInRange(0, 3);
  env.query_string = input.ConsumeRandomLengthString(512);
  const std::string body = input.ConsumeRemainingBytesAsString();
  if (length_kind == 1) env.content_length = std::to_string(body.size());
  if (length_kind == 2)
    env.content_length = OneOf(&input, {"0", "1048576", "1048577", "-1"});

  size_t length = 0;
  std::string error;
  const int code = CgiBodyLength(env, &length, &error);
  Check(code == 0 || code == kUnreadableRequest || code == kRequestTooLarge,
        "an unknown code for the body length");
  Check(code == 0 || !error.empty(), "a refused body without a reason");
  Check(length <= kMaxBodySize, "a body beyond the bound");
  Check(length == 0 || env.request_method == "POST",
        "a body read for a request that is no POST");

  std::string decoded;
  Check(PercentDecode(FormEncode(body), &decoded) && decoded == body,
        "an encoded text does not decode to itself");
  CheckFields(env, body);
  CheckRawTextAnswer(body);
  CheckArguments(env.query_string);
  return 0;
}
