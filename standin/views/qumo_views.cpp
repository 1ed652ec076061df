// qumo-views: the console's read-only views of the stand-in appliance's
// state, as the CGI program that the web server starts for registry.cgi,
// preview.cgi, runs.cgi, zones.cgi and histogram.cgi, and its one action,
// run.cgi (Run now), taken as the web API takes a change. The views
// themselves are the tool's (standin/tool/retention_views.h and
// log_views.h), which prints them on the command line too.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "compact_json.h"
#include "log_views.h"
#include "param_decoding.h"
#include "retention_views.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: qumo-views\n"
    "A CGI program (GATEWAY_INTERFACE set, no arguments): it answers\n"
    "SCRIPT_NAME .../registry.cgi, .../overview.cgi, .../preview.cgi,\n"
    ".../runs.cgi, .../zones.cgi and .../histogram.cgi (query parameters)\n"
    "with the view as JSON, and .../run.cgi (Run now: POST with\n"
    "X-Qumo-Intent: change, type and name in the form body) with the run's\n"
    "record. qumo-appliance registry, preview, runs and zones print the\n"
    "same views.\n";

using ViewFunction = bool (*)(const Json::Value&, Json::Value*,
                              qumo::tool::ViewError*);

// The CGI answer: the view, or {"error": MESSAGE} with its HTTP status.
int AnswerCgi(bool made, const Json::Value& view,
              const qumo::tool::ViewError& error,
              const char* refusal = "400 Bad Request") {
  Json::Value body = view;
  const char* status = "200 OK";
  if (!made) {
    status = error.usage ? refusal : "500 Internal Server Error";
    body = Json::Value(Json::objectValue);
    body["error"] = error.message;
  }
  printf(
      "Status: %s\r\nContent-Type: application/json; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n\r\n%s\n",
      status, qumo::common::CompactJson(body).c_str());
  return fflush(stdout) == 0 ? 0 : kExitFailed;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The query string's parameters, typed as the web API types them.
bool QueryParams(Json::Value* params, std::string* error) {
  const char* query = getenv("QUERY_STRING");
  qumo::webapi::Fields fields;
  qumo::webapi::Request request;
  if (!qumo::webapi::ParseFormFields(query == nullptr ? "" : query, &fields,
                                     error) ||
      !qumo::webapi::BuildRequest(fields, &request, error)) {
    return false;
  }
  *params = request.params;
  return true;
}

// The largest form body Run now reads: a kind and a target name.
constexpr size_t kMaxRunBody = 4096;

std::string EnvText(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? "" : value;
}

// A refusal of the web server's kind, with its own status line and
// headers (|headers| ends each line with CRLF).
int AnswerRefusal(const char* status, const std::string& headers,
                  const std::string& message) {
  Json::Value body(Json::objectValue);
  body["error"] = message;
  printf(
      "Status: %s\r\n%sContent-Type: application/json; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n\r\n%s\n",
      status, headers.c_str(), qumo::common::CompactJson(body).c_str());
  return fflush(stdout) == 0 ? 0 : kExitFailed;
}

// The form body's parameters, typed as the web API types them; at most
// kMaxRunBody bytes, exactly CONTENT_LENGTH of them.
bool BodyParams(Json::Value* params, std::string* error) {
  const std::string length_text = EnvText("CONTENT_LENGTH");
  char* end = nullptr;
  const unsigned long long length =
      length_text.empty() ? 0 : strtoull(length_text.c_str(), &end, 10);
  if (!length_text.empty() && (*end != '\0' || length_text[0] == '-')) {
    *error = "CONTENT_LENGTH is not a number";
    return false;
  }
  if (length > kMaxRunBody) {
    *error = "the request body is larger than Run now takes";
    return false;
  }
  std::string body(static_cast<size_t>(length), '\0');
  if (length > 0 && fread(body.data(), 1, body.size(), stdin) != body.size()) {
    *error = "the request body ended early";
    return false;
  }
  qumo::webapi::Fields fields;
  qumo::webapi::Request request;
  if (!qumo::webapi::ParseFormFields(body, &fields, error) ||
      !qumo::webapi::BuildRequest(fields, &request, error)) {
    return false;
  }
  *params = request.params;
  return true;
}

// Run now changes what is stored, so it is taken as the web API takes a
// change: only by POST (else 405), only with X-Qumo-Intent: change, which
// no page of another site can add (else 403), and only from a signed-in
// account, which the run's record names. The target is checked against the
// registry; nothing runs through a shell.
int ServeRunNow() {
  if (EnvText("REQUEST_METHOD") != "POST") {
    return AnswerRefusal("405 Method Not Allowed", "Allow: POST\r\n",
                         "Run now is taken only by POST");
  }
  if (EnvText("HTTP_X_QUMO_INTENT") != "change") {
    return AnswerRefusal("403 Forbidden", "",
                         "Run now is taken only with the header "
                         "X-Qumo-Intent: change, from the console");
  }
  const std::string account = EnvText("REMOTE_USER");
  if (account.empty()) {
    return AnswerRefusal("403 Forbidden", "",
                         "Run now is taken only from a signed-in account");
  }
  Json::Value params;
  Json::Value view;
  qumo::tool::ViewError error;
  std::string decode_error;
  if (!BodyParams(&params, &decode_error)) {
    error.usage = true;
    error.message = decode_error;
    return AnswerCgi(false, view, error);
  }
  if (setenv("QUMO_ACTING_USER", account.c_str(), 1) != 0 ||
      setenv("QUMO_RUN_STARTED_BY", "request", 1) != 0) {
    error.message = "cannot name the account of the run";
    return AnswerCgi(false, view, error);
  }
  const bool made = qumo::tool::RunNowAction(params, &view, &error);
  return AnswerCgi(made, view, error);
}

// The read-only views answer whatever the request's method, and read no
// body; run.cgi is the one action.
int ServeCgi() {
  const char* script = getenv("SCRIPT_NAME");
  const std::string script_name = script == nullptr ? "" : script;
  Json::Value view;
  qumo::tool::ViewError error;
  if (EndsWith(script_name, "/run.cgi")) return ServeRunNow();
  if (EndsWith(script_name, "/registry.cgi")) {
    const bool made = qumo::tool::RegistryView(&view, &error);
    return AnswerCgi(made, view, error);
  }
  if (EndsWith(script_name, "/overview.cgi")) {
    const bool made = qumo::tool::OverviewView(&view, &error);
    return AnswerCgi(made, view, error);
  }
  static const struct {
    const char* script;
    ViewFunction view;
  } kViews[] = {{"/preview.cgi", qumo::tool::PreviewView},
                {"/runs.cgi", qumo::tool::RunsView},
                {"/zones.cgi", qumo::tool::ZonesView},
                {"/histogram.cgi", qumo::tool::HistogramView}};
  ViewFunction chosen = nullptr;
  for (const auto& known : kViews) {
    if (EndsWith(script_name, known.script)) chosen = known.view;
  }
  if (chosen == nullptr) {
    error.usage = true;
    error.message = "no such view: " + script_name;
    return AnswerCgi(false, view, error, "404 Not Found");
  }
  Json::Value params;
  std::string decode_error;
  if (!QueryParams(&params, &decode_error)) {
    error.usage = true;
    error.message = decode_error;
    return AnswerCgi(false, view, error);
  }
  const bool made = chosen(params, &view, &error);
  return AnswerCgi(made, view, error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 &&
      (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  const char* gateway = getenv("GATEWAY_INTERFACE");
  if (argc != 1 || gateway == nullptr || gateway[0] == '\0') {
    fprintf(stderr, "qumo-views: %s\n%s",
            argc != 1 ? "takes no arguments"
                      : "GATEWAY_INTERFACE is not set: the views are "
                        "served under a web server, or printed by "
                        "qumo-appliance",
            kUsage);
    return kExitUsage;
  }
  // The library's lines (what it refused and why) go to standard error too,
  // the web server's log of its CGI programs.
  openlog("qumo-views", LOG_PERROR, LOG_USER);
  const int status = ServeCgi();
  closelog();
  return status;
}
