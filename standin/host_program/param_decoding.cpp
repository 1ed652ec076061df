#include "param_decoding.h"

#include <algorithm>
#include <utility>

#include "strict_json.h"
#include "utf8_text.h"

namespace qumo::webapi {

namespace {

const char kJsonWhiteSpace[] = " \t\r\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(const std::string& text, size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// The JSON number grammar, which the reader applies loosely (it takes
// "01", "1." or "-" as numbers).
bool IsJsonNumberText(const std::string& text) {
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  if (at >= text.size() || !IsDigit(text[at])) return false;
  at = text[at] == '0' ? at + 1 : SkipDigits(text, at);
  if (at < text.size() && text[at] == '.') {
    const size_t fraction = at + 1;
    at = SkipDigits(text, fraction);
    if (at == fraction) return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t exponent = at;
    at = SkipDigits(text, exponent);
    if (at == exponent) return false;
  }
  return at == text.size();
}

std::string TrimJsonWhiteSpace(const std::string& text) {
  const size_t first = text.find_first_not_of(kJsonWhiteSpace);
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(kJsonWhiteSpace);
  return text.substr(first, last - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool HasNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// Whether a text inside |value|, a member name or a string, holds a NUL:
// the JSON escape \u0000 decodes to one.
bool HoldsNul(const Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    return value.getString(&begin, &end) && std::find(begin, end, '\0') != end;
  }
  if (value.isArray()) {
    for (const Json::Value& item : value) {
      if (HoldsNul(item)) return true;
    }
    return false;
  }
  if (value.isObject()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (HasNul(it.name()) || HoldsNul(*it)) return true;
    }
  }
  return false;
}

}  // namespace

Json::Value TypedValue(const std::string& text) {
  Json::Value value;
  if (!qumo::common::ParseStrictJson(text, &value)) return Json::Value(text);
  if (value.isNumeric() && !IsJsonNumberText(TrimJsonWhiteSpace(text))) {
    return Json::Value(text);
  }
  return value;
}

bool PercentDecode(const std::string& text, std::string* decoded) {
  std::string result;
  result.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '+') {
      result += ' ';
    } else if (c != '%') {
      result += c;
    } else {
      const int high = at + 1 < text.size() ? HexDigit(text[at + 1]) : -1;
      const int low = at + 2 < text.size() ? HexDigit(text[at + 2]) : -1;
      if (high < 0 || low < 0) return false;
      result += static_cast<char>(high * 16 + low);
      at += 2;
    }
  }
  *decoded = result;
  return true;
}

bool ParseFormFields(const std::string& text, Fields* fields,
                     std::string* error) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    const std::string raw_name = piece.substr(0, equals);
    const std::string raw_value =
        equals == std::string::npos ? "" : piece.substr(equals + 1);
    Field field;
    if (!PercentDecode(raw_name, &field.first) ||
        !PercentDecode(raw_value, &field.second)) {
      *error = "malformed %-escape in \"" + piece + "\"";
      return false;
    }
    if (field.first.empty()) {
      *error = "parameter without a name in \"" + piece + "\"";
      return false;
    }
    fields->push_back(field);
  }
  return true;
}

bool BuildRequest(const Fields& fields, Request* request, std::string* error) {
  for (const auto& [name, value] : fields) {
    if (!IsValidUtf8(name) || !IsValidUtf8(value)) {
      *error = "parameter \"" + name + "\" is not valid UTF-8";
      return false;
    }
    // A handler reads texts as C strings; a NUL would cut them silently.
    if (HasNul(name) || HasNul(value)) {
      *error = "parameter \"" + name.substr(0, name.find('\0')) +
               "\" holds a NUL byte";
      return false;
    }
    if (name == "api") {
      request->api = value;
    } else if (name == "version") {
      request->version = value;
    } else if (name == "method") {
      request->method = value;
    } else {
      Json::Value typed = TypedValue(value);
      if (HoldsNul(typed)) {
        *error = "parameter \"" + name +
                 "\" holds a NUL character in its JSON text (\\u0000)";
        return false;
      }
      request->params[name] = std::move(typed);
    }
  }
  return true;
}

}  // namespace qumo::webapi
