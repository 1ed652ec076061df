// JSON as the stand-in writes it: one line, no indentation, non-ASCII
// characters as they are.
#ifndef QUMO_APPLIANCE_COMMON_COMPACT_JSON_H_
#define QUMO_APPLIANCE_COMMON_COMPACT_JSON_H_

#include <json/value.h>
#include <json/writer.h>

#include <string>

namespace qumo_common {

inline std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace qumo_common

#endif  // QUMO_APPLIANCE_COMMON_COMPACT_JSON_H_
