// JSON as the stand-in writes it: one line, no indentation, non-ASCII
// characters as they are.
#ifndef QUMO_STANDIN_COMMON_COMPACT_JSON_H_
#define QUMO_STANDIN_COMMON_COMPACT_JSON_H_

#include <json/value.h>
#include <json/writer.h>

#include <string>

namespace qumo::common {

inline std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_COMPACT_JSON_H_
