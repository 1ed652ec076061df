// JSON as the stand-in reads it, wherever the text comes from (a request
// value, a stored record, a library's answer): strictly, one complete JSON
// text of any kind of value, without comments, and with no member named
// twice in an object.
#ifndef QUMO_STANDIN_COMMON_STRICT_JSON_H_
#define QUMO_STANDIN_COMMON_STRICT_JSON_H_

#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>
#include <string_view>

namespace qumo::common {

// Parses |text| into |value|; false when it is not one such JSON text
// (|value| is then unspecified).
inline bool ParseStrictJson(std::string_view text, Json::Value* value) {
  // A reader keeps the state of its parse: one per thread.
  static thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // A text may hold any value, not only an object or an array; the
    // caller checks the kind it needs.
    builder.settings_["strictRoot"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  try {
    return reader->parse(text.data(), text.data() + text.size(), value,
                         nullptr);
  } catch (const std::exception&) {
    // The reader throws instead of failing when nesting is too deep.
    return false;
  }
}

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_STRICT_JSON_H_
