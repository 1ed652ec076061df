// Lets GoogleTest show a Json::Value as JSON text when an expectation on it
// fails, instead of its bytes.
#ifndef QUMO_TESTS_HOST_JSON_PRINTER_H_
#define QUMO_TESTS_HOST_JSON_PRINTER_H_

#include <json/writer.h>

#include <ostream>

namespace Json {

inline void PrintTo(const Value& value, std::ostream* out) {
  StreamWriterBuilder builder;
  builder["indentation"] = "";
  *out << writeString(builder, value) << " (type " << value.type() << ")";
}

}  // namespace Json

#endif  // QUMO_TESTS_HOST_JSON_PRINTER_H_
