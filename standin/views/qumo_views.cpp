// qumo-views: the console's read-only views of the stand-in appliance's
// state, as the CGI program that the web server starts for registry.cgi,
// preview.cgi, runs.cgi, zones.cgi and histogram.cgi. The views themselves are
// the tool's (standin/tool/retention_views.h), which prints them on the command
// line too.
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
    "SCRIPT_NAME .../registry.cgi, .../preview.cgi, .../runs.cgi,\n"
    ".../zones.cgi and .../histogram.cgi (query parameters) with the view\n"
    "as JSON. qumo-appliance registry, preview, runs and zones print the\n"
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

// Only the read-only views are served; the request's method and body are
// not looked at.
int ServeCgi() {
  const char* script = getenv("SCRIPT_NAME");
  const std::string script_name = script == nullptr ? "" : script;
  Json::Value view;
  qumo::tool::ViewError error;
  if (EndsWith(script_name, "/registry.cgi")) {
    const bool made = qumo::tool::RegistryView(&view, &error);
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
