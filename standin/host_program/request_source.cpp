/*
 * Turns a request into name and value fields from either of two sources. For a command line,
 * ParseCommandLine separates the options from the request arguments, and ArgumentFields splits the
 * latter at '='. For CGI, the environment is copied into a CgiEnvironment, CgiBodyLength derives
 * from it how many bytes to read, ReadBody fetches them and CgiFields decodes query string and
 * body into one list. The length has to be settled first, because ReadBody allocates whatever it
 * is given.
 */
#include "request_source.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "decimal.h"
#include "host_codes.h"

namespace qumo::webapi {

namespace {

const char kModuleOption[] = "--module";
const char kFormType[] = "application/x-www-form-urlencoded";

std::string EnvOrEmpty(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

std::string Lowercase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The media type of a Content-Type value, without its parameters.
std::string MediaType(const std::string& content_type) {
  // Without a ';' find gives npos and substr keeps the whole text. "Text/Plain ; charset=x"
  // becomes "text/plain".
  const std::string type = content_type.substr(0, content_type.find(';'));
  const size_t first = type.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = type.find_last_not_of(" \t");
  return Lowercase(type.substr(first, last - first + 1));
}

// Nineteen digits stay below 2^64, so a longer text is refused as malformed, not reported as too
// large.
bool ParseLength(const std::string& text, unsigned long long* length) {
  // No sign; at most 19 digits, whatever their value.
  return text.size() <= 19 &&
         qumo::common::ParseDecimal(text, length, qumo::common::Sign::kNone);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  const std::string module_prefix = std::string(kModuleOption) + "=";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == kModuleOption) {
      if (i + 1 == args.size()) {
        line.usage_error = "--module needs a file name";
        return line;
      }
      // The next argument is consumed unseen, so "--module --help" names a file called "--help". A
      // repeated option overrides the earlier one.
      line.module = args[++i];
    } else if (arg.compare(0, module_prefix.size(), module_prefix) == 0) {
      line.module = arg.substr(module_prefix.size());
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // A lone "-" ends up here too, and so does "-a=1": a field name given as an argument cannot
      // begin with '-'.
      line.usage_error = "unknown option " + arg;
      return line;
    } else {
      line.request_args.push_back(arg);
    }
  }
  // Catches both "--module=" and an empty argument after "--module".
  if (line.module && line.module->empty()) {
    line.usage_error = "--module needs a file name";
  }
  return line;
}

bool ArgumentFields(const std::vector<std::string>& args, Fields* fields,
                    std::string* error) {
  for (const std::string& arg : args) {
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      *error = "argument \"" + arg + "\" is not NAME=VALUE";
      return false;
    }
    if (equals == 0) {
      *error = "argument \"" + arg + "\" has no name";
      return false;
    }
    // Only the first '=' separates: "a=b=c" gives the name "a" and the value "b=c", and "a=" gives
    // an empty value.
    fields->emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
  }
  return true;
}

CgiEnvironment CgiEnvironmentFromProcess() {
  CgiEnvironment env;
  env.request_method = EnvOrEmpty("REQUEST_METHOD");
  env.query_string = EnvOrEmpty("QUERY_STRING");
  env.content_type = EnvOrEmpty("CONTENT_TYPE");
  if (const char* length = getenv("CONTENT_LENGTH")) {
    env.content_length = length;
  }
  env.intent = EnvOrEmpty("HTTP_X_QUMO_INTENT");
  return env;
}

int CgiBodyLength(const CgiEnvironment& env, size_t* length,
                  std::string* error) {
  *length = 0;
  if (env.request_method != "POST" || !env.content_length ||
      env.content_length->empty()) {
    return 0;
  }
  unsigned long long declared = 0;
  if (!ParseLength(*env.content_length, &declared)) {
    *error =
        "CONTENT_LENGTH \"" + *env.content_length + "\" is not a byte count";
    return kUnreadableRequest;
  }
  // Returning before the type check lets an empty POST pass without a Content-Type.
  if (declared == 0) return 0;
  // Compared at full width, before the cast to size_t below.
  if (declared > kMaxBodySize) {
    *error = "request body of " + *env.content_length +
             " bytes exceeds the limit of " + std::to_string(kMaxBodySize);
    return kRequestTooLarge;
  }
  if (MediaType(env.content_type) != kFormType) {
    *error =
        "request body of type \"" + env.content_type + "\" is not " + kFormType;
    return kUnreadableRequest;
  }
  *length = static_cast<size_t>(declared);
  return 0;
}

bool ReadBody(int fd, size_t length, std::string* body, std::string* error) {
  body->assign(length, '\0');
  size_t done = 0;
  while (done < length) {
    // One read may deliver less than asked, as pipes and sockets do, so each round continues at
    // the offset reached so far.
    const ssize_t n = read(fd, &(*body)[done], length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read the request body: ") + strerror(errno);
      return false;
    }
    // End of input before the declared length is an error; without this test the loop would spin
    // forever.
    if (n == 0) {
      *error = "request body ended after " + std::to_string(done) + " of " +
               std::to_string(length) + " bytes";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CgiFields(const CgiEnvironment& env, const std::string& body,
               Fields* fields, std::string* error) {
  // Both calls append to the same list, so query fields precede body fields; the prefix tells
  // which part was malformed.
  if (!ParseFormFields(env.query_string, fields, error)) {
    *error = "query string: " + *error;
    return false;
  }
  if (!ParseFormFields(body, fields, error)) {
    *error = "request body: " + *error;
    return false;
  }
  return true;
}

}  // namespace qumo::webapi
