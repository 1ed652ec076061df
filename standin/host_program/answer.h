// How the host's answers look on standard output.
#ifndef QUMO_STANDIN_HOST_PROGRAM_ANSWER_H_
#define QUMO_STANDIN_HOST_PROGRAM_ANSWER_H_

#include <json/value.h>

#include <ostream>
#include <string>

#include "webapi_host.h"

namespace qumo::webapi {

// The header block that precedes a JSON answer under CGI.
extern const char kCgiJsonHeader[];

// The host's own error answer, {"success":false,"error":{"code":CODE}}.
Json::Value HostErrorAnswer(int code);

// The host's own error answer as AnswerText writes it. Under CGI the
// refusals of change_guard.h carry their HTTP status: 405 with "Allow:
// |allowed|" for kChangeNotByPost, 403 for kChangeWithoutIntent; every
// other code 200.
std::string HostErrorText(int code, bool cgi,
                          const std::string& allowed = "POST");

// An answer of the shape APIResponse::ToJson gives, as one line of compact
// JSON with "success" first: {"success":true,"data":DATA} or
// {"success":false,"error":{"code":CODE}}; UTF-8 as is, except that a byte
// beginning no well-formed sequence becomes U+FFFD; a line feed at the end;
// under CGI preceded by kCgiJsonHeader.
std::string AnswerText(const Json::Value& answer, bool cgi);

// The same for the answer |response| holds, written to |out| from it in
// place, so that a large answer is neither copied nor held as text.
void WriteResponse(const QUMO::APIResponse& response, bool cgi,
                   std::ostream& out);

// WriteResponse's text.
std::string ResponseText(const QUMO::APIResponse& response, bool cgi);

// Writes |text| to standard output and flushes it; false when that fails.
bool WriteOutput(const std::string& text);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_ANSWER_H_
