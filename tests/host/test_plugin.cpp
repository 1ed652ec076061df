// A plug-in for the host program's tests: each handler shows one way a
// handler can behave, so that every answer path of the host can be driven.
// Its description is test_plugin.json, copied beside it.
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "webapi_host.h"
#include "webapi_module.h"

#define TEST_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace {

void Echo(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  syslog(LOG_ERR, "test plug-in: echo called");
  response->SetSuccess(request->Params());
}

void EchoVersion2(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetSuccess("version 2");
}

// The ids and groups the handler runs with.
void WhoAmI(QUMO::APIRequest*, QUMO::APIResponse* response) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  Json::Value ids;
  ids["ruid"] = static_cast<Json::UInt>(ruid);
  ids["euid"] = static_cast<Json::UInt>(euid);
  ids["suid"] = static_cast<Json::UInt>(suid);
  ids["rgid"] = static_cast<Json::UInt>(rgid);
  ids["egid"] = static_cast<Json::UInt>(egid);
  ids["sgid"] = static_cast<Json::UInt>(sgid);
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(
      getgroups(static_cast<int>(groups.size()), groups.data())));
  ids["groups"] = Json::Value(Json::arrayValue);
  for (const gid_t group : groups) {
    ids["groups"].append(static_cast<Json::UInt>(group));
  }
  response->SetSuccess(ids);
}

void Throw(QUMO::APIRequest*, QUMO::APIResponse*) {
  throw std::runtime_error("deliberate test failure");
}

void ThrowOther(QUMO::APIRequest*, QUMO::APIResponse*) { throw 42; }

void Silent(QUMO::APIRequest*, QUMO::APIResponse*) {}

void Refuse(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetError(1234);
}

// Writes through both stdio and the C++ streams, with no line feed at the
// end, so that anything the host adds or loses shows.
void Download(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetEnableOutput(false);
  printf("Content-Type: text/plain\r\n\r\n");
  std::cout << "from streams";
  fputs("|from stdio", stdout);
}

void BrokenDownload(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetEnableOutput(false);
  printf("partial");
  throw std::runtime_error("download broke off");
}

// A download whose handler saw a write fail and answered an error after it
// had taken over the output, as the export does.
void FailedDownload(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetEnableOutput(false);
  printf("Content-Type: text/plain\r\n\r\npartial");
  response->SetError(1003);
}

// Header lines ended by LF alone, and a Content-Length that is wrong.
void DownloadWithItsOwnLength(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetEnableOutput(false);
  printf(
      "Content-Type: text/plain\ncontent-length : 3\nX-Other: "
      "1\n\nbody\n\nend");
}

// A body of 200,000 bytes, longer than any one block the host reads, each
// 1,000-byte line numbered so that a lost or repeated block shows.
void LongDownload(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetEnableOutput(false);
  printf("Content-Type: text/plain\r\n\r\n");
  for (int line = 0; line < 200; ++line) {
    printf("%06d%s\n", line, std::string(993, 'x').c_str());
  }
}

void DownloadWithoutHeaders(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetEnableOutput(false);
  printf("only a body");
}

// A download that meets a full disk: the process may write no file beyond
// 64 KiB, so the host's temporary file stops growing.
void DownloadOntoAFullDisk(QUMO::APIRequest*, QUMO::APIResponse* response) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {64 * 1024, 64 * 1024};
  setrlimit(RLIMIT_FSIZE, &limit);
  response->SetEnableOutput(false);
  printf("Content-Type: text/plain\r\n\r\n");
  const std::string block(4096, 'x');
  for (int i = 0; i < 64; ++i) fputs(block.c_str(), stdout);
}

// A handler that ends the process itself halfway through its download.
void ExitsInItsDownload(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetEnableOutput(false);
  printf("Content-Type: text/plain\r\n\r\npartial");
  exit(0);
}

// Bytes written before an answer through the response, which drops them.
void WritesThenAnswers(QUMO::APIRequest*, QUMO::APIResponse* response) {
  printf("Content-Type: text/plain\r\n\r\nstray");
  response->SetSuccess("answered");
}

// The account the host names to the appliance's services.
void ActingUser(QUMO::APIRequest*, QUMO::APIResponse* response) {
  const char* user = getenv("QUMO_ACTING_USER");
  response->SetSuccess(user != nullptr ? Json::Value(user) : Json::Value());
}

// Test.Store stands for a plug-in's changing and bounded methods: what the
// host does with them comes from the plug-in's description alone.
void Write(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetSuccess("written");
}

void Scan(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetSuccess("scanned");
}

void Peek(QUMO::APIRequest*, QUMO::APIResponse* response) {
  response->SetSuccess("peeked");
}

const APITableEntry kTable[] = {
    {"Test.Echo", 1, "echo", Echo},
    {"Test.Echo", 2, "echo", EchoVersion2},
    {"Test.Echo", 1, "whoami", WhoAmI},
    {"Test.Echo", 1, "acting_user", ActingUser},
    {"Test.Echo", 1, "no_handler", nullptr},
    {"Test.Fail", 1, "throw", Throw},
    {"Test.Fail", 1, "throw_other", ThrowOther},
    {"Test.Fail", 1, "silent", Silent},
    {"Test.Fail", 1, "refuse", Refuse},
    {"Test.Export", 1, "download", Download},
    {"Test.Export", 1, "broken", BrokenDownload},
    {"Test.Export", 1, "failed", FailedDownload},
    {"Test.Export", 1, "own_length", DownloadWithItsOwnLength},
    {"Test.Export", 1, "long", LongDownload},
    {"Test.Export", 1, "no_headers", DownloadWithoutHeaders},
    {"Test.Export", 1, "full_disk", DownloadOntoAFullDisk},
    {"Test.Export", 1, "writes_then_answers", WritesThenAnswers},
    {"Test.Export", 1, "exits", ExitsInItsDownload},
    // The same, each bounded: written into a worker's answer file.
    {"Test.BoundedExport", 1, "download", Download},
    {"Test.BoundedExport", 1, "broken", BrokenDownload},
    {"Test.BoundedExport", 1, "failed", FailedDownload},
    {"Test.BoundedExport", 1, "own_length", DownloadWithItsOwnLength},
    {"Test.BoundedExport", 1, "long", LongDownload},
    {"Test.BoundedExport", 1, "no_headers", DownloadWithoutHeaders},
    {"Test.BoundedExport", 1, "full_disk", DownloadOntoAFullDisk},
    {"Test.BoundedExport", 1, "writes_then_answers", WritesThenAnswers},
    {"Test.BoundedExport", 1, "exits", ExitsInItsDownload},
    {"Test.Store", 1, "write", Write},
    {"Test.Store", 1, "scan", Scan},
    {"Test.Store", 1, "peek", Peek},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" TEST_PLUGIN_EXPORT const APITableEntry* GetAPITable(void) {
  // Lets a test see how the host treats a plug-in without a table.
  if (getenv("TEST_PLUGIN_NO_TABLE") != nullptr) return nullptr;
  return kTable;
}
