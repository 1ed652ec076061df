// qumo-webapi: the stand-in appliance's web API host. It reads one request
// from its command line or, under a web server, from CGI, loads the plug-in,
// routes the request to the handler of the plug-in's table and writes the
// answer to standard output.
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "acting_user.h"
#include "answer.h"
#include "change_guard.h"
#include "download_spool.h"
#include "host_codes.h"
#include "module_loader.h"
#include "nubc.h"
#include "param_decoding.h"
#include "privileges.h"
#include "query_worker.h"
#include "qumo_appliance.h"
#include "request_bounds.h"
#include "request_source.h"
#include "request_turn.h"
#include "router.h"
#include "stderr_log.h"
#include "webapi_host.h"

namespace {

using namespace qumo::webapi;

const char kUsage[] =
    "usage: qumo-webapi [--module FILE] api=API version=N method=METHOD "
    "[NAME=VALUE]...\n";

enum ExitStatus {
  kAnswered = 0,
  // No answer could be written: the privileges cannot be lowered, standard
  // output failed, a handler raised, answered an error or could not write
  // after it took over the output, or its download could not be sent.
  kNotServed = 1,
  kUsageError = 2,
  // A worker's own ends under CGI (query_worker.h): its answer, or its
  // download, is in its answer file for the host to send.
  kAnswerInAnswerFile = kCgiAnswerWritten,
  kDownloadInAnswerFile = kCgiDownloadWritten,
};

std::string ModulePath(const CommandLine& line) {
  if (line.module) return *line.module;
  const char* from_env = getenv("QUMO_WEBAPI_MODULE");
  if (from_env != nullptr && *from_env != '\0') return from_env;
  return DefaultModulePath();
}

int WriteAnswerText(const std::string& text) {
  if (!WriteOutput(text)) {
    syslog(LOG_ERR, "cannot write the answer to standard output");
    return kNotServed;
  }
  return kAnswered;
}

// |allowed|: the HTTP methods that a refusal by kChangeNotByPost names.
int Refuse(int code, const std::string& reason, bool cgi,
           const std::string& allowed = "POST") {
  syslog(code == kModuleUnusable ? LOG_ERR : LOG_WARNING,
         "request refused with code %d: %s", code, reason.c_str());
  return WriteAnswerText(HostErrorText(code, cgi, allowed));
}

// The request's fields; 0, or the host code with |error| set. |env| is
// read only under CGI.
int ReadFields(const CommandLine& line, bool cgi, const CgiEnvironment& env,
               Fields* fields, std::string* error) {
  if (!cgi) {
    return ArgumentFields(line.request_args, fields, error)
               ? 0
               : kUnreadableRequest;
  }
  size_t length = 0;
  const int code = CgiBodyLength(env, &length, error);
  if (code != 0) return code;
  std::string body;
  if (length > 0 && !ReadBody(STDIN_FILENO, length, &body, error)) {
    return kUnreadableRequest;
  }
  return CgiFields(env, body, fields, error) ? 0 : kUnreadableRequest;
}

std::string Describe(const Route& route) {
  return "api " + route.api + " version " + std::to_string(route.version) +
         " method " + route.method;
}

enum class HandlerEnd { kReturned, kRaised, kOutOfMemory };

// Runs the handler; |error| says why unless it returned.
HandlerEnd CallHandler(const APITableEntry& entry, QUMO::APIRequest* request,
                       QUMO::APIResponse* response, std::string* error) {
  try {
    entry.handler(request, response);
    return HandlerEnd::kReturned;
  } catch (const std::bad_alloc& e) {
    *error = std::string("ran out of memory: ") + e.what();
    return HandlerEnd::kOutOfMemory;
  } catch (const std::exception& e) {
    *error = std::string("raised an exception: ") + e.what();
  } catch (...) {
    *error = "raised an exception that is no std::exception";
  }
  return HandlerEnd::kRaised;
}

// |budgeted|: the request runs within a memory budget, so running out of
// memory means passing it. |output|: whether standard output is a worker's
// answer file, which its host sends once the worker has ended.
int Dispatch(const APITableEntry& entry, const Route& route,
             const Json::Value& params, bool cgi, bool budgeted,
             AnswerOutput output) {
  QUMO::APIRequest request(params);
  QUMO::APIResponse response;
  std::string error;
  // Under CGI a download is sent only once it is whole (download_spool.h);
  // a worker's answer file holds it for the host to send.
  DownloadSpool spool;
  if (cgi && output == AnswerOutput::kAnswerFile) {
    spool.BeginInPlace();
  } else if (cgi && !spool.Begin(&error)) {
    syslog(LOG_ERR, "cannot serve %s: %s", Describe(route).c_str(),
           error.c_str());
    return kNotServed;
  }
  const HandlerEnd end = CallHandler(entry, &request, &response, &error);
  // The handler may have written through stdio or the C++ streams.
  std::cout.flush();
  fflush(stdout);
  if (!response.IsOutputEnabled()) {
    // An error answered after the output was taken over says that what
    // was written is broken; so does a write that failed.
    if (end == HandlerEnd::kReturned && response.IsAnswered() &&
        !response.IsSuccess()) {
      syslog(LOG_ERR,
             "the handler of %s failed with code %d after it took "
             "over the output",
             Describe(route).c_str(), response.ErrorCode());
      return kNotServed;
    }
    if (end != HandlerEnd::kReturned) {
      syslog(LOG_ERR, "the handler of %s %s after it took over the output",
             Describe(route).c_str(), error.c_str());
      return kNotServed;
    }
    if (ferror(stdout)) {
      syslog(LOG_ERR, "the handler of %s could not write its download",
             Describe(route).c_str());
      return kNotServed;
    }
    if (cgi && !spool.Send(&error)) {
      syslog(LOG_ERR, "the download of %s was not sent: %s",
             Describe(route).c_str(), error.c_str());
      return kNotServed;
    }
    return spool.in_place() ? kDownloadInAnswerFile : kAnswered;
  }
  if (!spool.Discard()) {
    syslog(LOG_ERR, "cannot drop what the handler of %s wrote: %m",
           Describe(route).c_str());
    return kNotServed;
  }
  if (end == HandlerEnd::kOutOfMemory && budgeted) {
    return Refuse(
        kOverMemoryBudget,
        Describe(route) + " passed its memory budget: the handler " + error,
        cgi);
  }
  if (end != HandlerEnd::kReturned) {
    return Refuse(kHandlerRaised,
                  "the handler of " + Describe(route) + " " + error, cgi);
  }
  if (budgeted && !response.IsSuccess() && NUBCErrGet() == QUMO_ERR_NO_MEMORY) {
    return Refuse(kOverMemoryBudget,
                  Describe(route) +
                      " passed its memory budget: the handler "
                      "answered " +
                      std::to_string(response.ErrorCode()) +
                      " after the appliance ran out of memory",
                  cgi);
  }
  if (!response.IsAnswered()) {
    return Refuse(kNoAnswer,
                  "the handler of " + Describe(route) + " gave no answer", cgi);
  }
  // Straight to standard output: a list of every record is not held twice.
  WriteResponse(response, cgi, std::cout);
  std::cout.flush();
  if (!std::cout.good() || fflush(stdout) != 0 || ferror(stdout)) {
    syslog(LOG_ERR, "cannot write the answer to standard output");
    return kNotServed;
  }
  return kAnswered;
}

// A bounded request: it waits for its turn and runs within the time limit.
int DispatchBounded(const APITableEntry& entry, const Route& route,
                    const Json::Value& params, bool cgi) {
  const RequestBounds bounds = RequestBoundsFromEnvironment();
  std::optional<RequestTurn> turn;
  turn.emplace();
  std::string error;
  switch (turn->Take(bounds, &error)) {
    case TurnResult::kTaken:
      break;
    case TurnResult::kBusy:
      return Refuse(kBusy, Describe(route) + ": " + error, cgi);
    case TurnResult::kUnusable:
      // The appliance keeps serving; only the bound is lost.
      syslog(LOG_ERR, "%s served without a turn: %s", Describe(route).c_str(),
             error.c_str());
      break;
  }
  // The turn is held for the work, not while the answer is read.
  return RunInWorker(
      bounds, Describe(route), cgi,
      [&](AnswerOutput output) {
        const int status = Dispatch(entry, route, params, cgi, true, output);
        return cgi && output == AnswerOutput::kAnswerFile && status == kAnswered
                   ? kAnswerInAnswerFile
                   : status;
      },
      [&] { turn.reset(); });
}

// |module| was loaded before the ids were lowered (|load_error| tells why
// it failed), so the plug-in and what it reads as it loads may lie where
// only root can reach them; a failed load is answered once the request
// has been read, as before.
int Serve(const CommandLine& line, bool cgi, const LoadedModule& module,
          const std::string& load_error) {
  const CgiEnvironment env =
      cgi ? CgiEnvironmentFromProcess() : CgiEnvironment();
  Fields fields;
  std::string error;
  const int read_code = ReadFields(line, cgi, env, &fields, &error);
  if (read_code != 0) return Refuse(read_code, error, cgi);
  Request request;
  if (!BuildRequest(fields, &request, &error)) {
    return Refuse(kUnreadableRequest, error, cgi);
  }
  Route route;
  if (!RouteOf(request, &route, &error)) {
    return Refuse(kMissingRoutingField, error, cgi);
  }
  if (module.table() == nullptr) {
    return Refuse(kModuleUnusable, load_error, cgi);
  }
  // Every method of the table is described, so a method without a
  // description is answered by FindEntry below.
  const MethodDescription* described =
      DescriptionOf(module.description(), route);
  if (cgi && described != nullptr) {
    const int refusal = ChangeRefusal(*described, route, env, &error);
    if (refusal != 0) {
      return Refuse(refusal, error, cgi, AllowedVerbs(*described));
    }
  }
  const RouteMatch match = FindEntry(module.table(), route);
  if (match.entry == nullptr) {
    return Refuse(match.code, "no entry for " + Describe(route), cgi);
  }
  if (described != nullptr && described->bounded) {
    return DispatchBounded(*match.entry, route, request.params, cgi);
  }
  return Dispatch(*match.entry, route, request.params, cgi, false,
                  AnswerOutput::kStandardOutput);
}

int Run(int argc, char** argv) {
  const CommandLine line =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.usage_error.empty()) {
    fprintf(stderr, "qumo-webapi: %s\n%s",
            EscapeControlCharacters(line.usage_error).c_str(), kUsage);
    return kUsageError;
  }
  if (line.help) {
    fputs(kUsage, stdout);
    return kAnswered;
  }
  // The account that invoked the host, named before its ids are lowered.
  const bool cgi = getenv("GATEWAY_INTERFACE") != nullptr;
  PublishActingUser(cgi);
  LoadedModule module;
  std::string load_error;
  module.Load(ModulePath(line), &load_error);
  std::string error;
  if (!LowerPrivileges(&error)) {
    syslog(LOG_ERR, "%s", error.c_str());
    return kNotServed;
  }
  return Serve(line, cgi, module, load_error);
}

}  // namespace

int main(int argc, char** argv) {
  // Standard error gets each line from the host's own syslog (stderr_log.h).
  openlog("qumo-webapi", LOG_PID, LOG_USER);
  int status = kNotServed;
  try {
    status = Run(argc, argv);
  } catch (const std::exception& e) {
    syslog(LOG_ERR, "cannot serve the request: %s", e.what());
  }
  closelog();
  return status;
}
