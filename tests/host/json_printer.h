// Lets GoogleTest show a Json::Value as JSON text when an expectation on it
// fails, instead of its bytes.
#ifndef QUMO_TESTS_HOST_JSON_PRINTER_H_
#define QUMO_TESTS_HOST_JSON_PRINTER_H_

#include <json/value.h>

#include <ostream>

#include "compact_json.h"

namespace Json {

inline void PrintTo(const Value& value, std::ostream* out) {
  *out << qumo::common::CompactJson(value) << " (type " << value.type() << ")";
}

}  // namespace Json

#endif  // QUMO_TESTS_HOST_JSON_PRINTER_H_
