// Turning the raw NAME=VALUE texts of a request, from the command line or
// from CGI, into the request the host routes: the routing fields and the
// typed parameters.
#ifndef QUMO_STANDIN_HOST_PROGRAM_PARAM_DECODING_H_
#define QUMO_STANDIN_HOST_PROGRAM_PARAM_DECODING_H_

#include <json/value.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utf8_text.h"

namespace qumo::webapi {

// One NAME=VALUE of a request, both already decoded to raw bytes.
using Field = std::pair<std::string, std::string>;
using Fields = std::vector<Field>;

struct Request {
  // The routing fields as given; absent when the request has none.
  std::optional<std::string> api;
  std::optional<std::string> version;
  std::optional<std::string> method;
  // Every other field, typed by TypedValue; always a JSON object.
  Json::Value params{Json::objectValue};
};

// |text| as a JSON value when it is one complete JSON text (surrounding
// JSON white space allowed, nothing else around it; a top-level number
// must follow the JSON number grammar, so "007" and "-" stay strings),
// otherwise |text| itself as a JSON string.
Json::Value TypedValue(const std::string& text);

// Decodes a form-encoded text: '+' is a space, %XX the byte of those two hex
// digits. False on a '%' not followed by two hex digits.
bool PercentDecode(const std::string& text, std::string* decoded);

// Splits an application/x-www-form-urlencoded text at '&' into fields and
// decodes each name and value; an empty piece is skipped and a piece
// without '=' is a name with the empty value. False with |error| set on a
// malformed escape or an empty name.
bool ParseFormFields(const std::string& text, Fields* fields,
                     std::string* error);

// Sorts |fields| into routing fields and parameters; a name given twice
// keeps its last value. False with |error| set when a name or value is not
// valid UTF-8 or holds a NUL byte, raw or, in a value that is JSON, as the
// escape \u0000 in a string or a member name.
bool BuildRequest(const Fields& fields, Request* request, std::string* error);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_PARAM_DECODING_H_
