// Where a request comes from: the command line, or the CGI environment and
// request body that a web server hands the host.
#ifndef QUMO_STANDIN_HOST_PROGRAM_REQUEST_SOURCE_H_
#define QUMO_STANDIN_HOST_PROGRAM_REQUEST_SOURCE_H_

#include <stddef.h>

#include <optional>
#include <string>
#include <vector>

#include "param_decoding.h"

namespace qumo::webapi {

// The largest CGI request body the host reads.
constexpr size_t kMaxBodySize = 1024 * 1024;

struct CommandLine {
  std::optional<std::string> module;  // --module FILE or --module=FILE
  bool help = false;                  // --help or -h
  // Set when the arguments cannot be understood at all (an unknown option,
  // --module without a file); the host then writes no answer.
  std::string usage_error;
  // Every argument that is not an option, in order.
  std::vector<std::string> request_args;
};

// |args| are the program's arguments after its name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Each NAME=VALUE argument as one field, taken literally (no decoding).
// False with |error| set on an argument without '=' or with an empty name.
bool ArgumentFields(const std::vector<std::string>& args, Fields* fields,
                    std::string* error);

// What a web server tells a CGI program about the request.
struct CgiEnvironment {
  std::string request_method;
  std::string query_string;
  std::string content_type;
  std::optional<std::string> content_length;
  // The X-Qumo-Intent request header (HTTP_X_QUMO_INTENT), empty without it.
  std::string intent = "";
};

CgiEnvironment CgiEnvironmentFromProcess();

// The number of body bytes to read: 0 unless the request is a POST with a
// positive CONTENT_LENGTH. Otherwise 0 or a host code (kUnreadableRequest:
// malformed length or a body that is not form-encoded; kRequestTooLarge:
// beyond kMaxBodySize) with |error| set.
int CgiBodyLength(const CgiEnvironment& env, size_t* length,
                  std::string* error);

// Reads exactly |length| bytes from |fd|; false with |error| set when it
// ends early or fails.
bool ReadBody(int fd, size_t length, std::string* body, std::string* error);

// The fields of the query string, then those of |body|.
bool CgiFields(const CgiEnvironment& env, const std::string& body,
               Fields* fields, std::string* error);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_REQUEST_SOURCE_H_
