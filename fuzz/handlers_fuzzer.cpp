// Every handler of the module with arbitrary parameters, against the
// stand-in appliance on a throwaway state root. The input is a request's
// form text ("method=set&type=%22Share%22&..."), decoded as the host
// decodes it; "method" picks the entry of the method table. Retention runs
// are switched off (QUMO_FAIL=NUBCProcForkChildNoWait), so nothing forks.
//
// Each run checks the handler's contract: one answer, of the method's shape
// and with one of its codes; for list, export and set, the very code that a
// model of their parameter rules (and, for set, count and limit rules)
// gives; the export's
// header block is whole; a stored policy or time zone reads back as it was
// stored; a cleared log lists only the record of the clear; no temporary
// log file is left; the
// process keeps its ids; every log line carries its source file and line.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "fuzz_support.h"
#include "module/entry.h"
#include "param_decoding.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "webapi_host.h"

using qumo_fuzz::Check;

namespace {

std::string g_root;

// A log of every level with texts that the export has to quote or escape.
const char kSeedLog[] =
    "1\t1700000000\tsystem\tSnapshot of shared folder [projects] created.\n"
    "2\t1700000600\tadmin\tReplication task [nightly] is 3 hours behind, "
    "\"retrying\".\n"
    "3\t1700001200\tjürgen\tRetention run for [media] failed, snapshot <busy> "
    "& locked.\n"
    "1\t1700001800\tbackup-svc\tFailover test passed;\tsite B took over.\n"
    "3\t1700002400\tÅsa\tDestination unreachable: ÄÖÜ straße\n"
    "2\t1700003000\ttom\tVolume [volume1] is 91% full\n"
    "7\t1700003600\tmaria\tA record of an unknown level.\n"
    "1\t2000000000\tsystem\tA record from the future, \xE2\x82\xAC.\n";

void SeedLog() {
  FILE* lines =
      fmemopen(const_cast<char*>(kSeedLog), sizeof(kSeedLog) - 1, "r");
  Check(lines != nullptr, "cannot open the seed log");
  Check(QUMOLogImport(QUMO_LOG_KIND_DR, lines, nullptr) == 8,
        "cannot import the seed log");
  fclose(lines);
}

// The snapshot limits of the three kinds as seeded below: the share's from
// the stand-in's limits file, the others from the configuration file.
constexpr long long kShareLimit = 64;
constexpr long long kLunLimit = 256;
constexpr long long kVolumeLimit = 1024;

void SeedState() {
  Check(QUMOTargetAdd(QUMO_TARGET_SHARE, "projects") == 0 &&
            QUMOTargetAdd(QUMO_TARGET_LUN, "lun-db01") == 0 &&
            QUMOTargetAdd(QUMO_TARGET_VOLUME, "volume1") == 0,
        "cannot register the targets");
  Check(QUMOApplianceKeyValueSet("/etc.defaults/qumoinfo.conf",
                                 "max_snapshot_per_lun",
                                 std::to_string(kLunLimit).c_str()) == 0 &&
            QUMOApplianceKeyValueSet(
                "/etc.defaults/qumoinfo.conf", "max_snapshots_per_volume",
                std::to_string(kVolumeLimit).c_str()) == 0 &&
            QUMOApplianceKeyValueSet(QUMO_SNAPSHOT_LIMITS_FILE,
                                     QUMO_SHARE_SNAPSHOT_MAX_KEY,
                                     std::to_string(kShareLimit).c_str()) == 0,
        "cannot write the configuration");
  SeedLog();
}

const APITableEntry* EntryFor(const std::string& method) {
  for (const APITableEntry* entry = GetAPITable(); entry->api != nullptr;
       ++entry) {
    if (method == entry->method) return entry;
  }
  return nullptr;
}

struct Answer {
  // The handler raised: what the host answers with its own code. No
  // handler may, whatever its parameters.
  bool raised;
  bool output_enabled;
  bool answered;
  bool success;
  int code;
  Json::Value data;
};

Answer Call(const char* method, const Json::Value& params) {
  const APITableEntry* entry = EntryFor(method);
  QUMO::APIRequest request(params);
  QUMO::APIResponse response;
  bool raised = false;
  try {
    entry->handler(&request, &response);
  } catch (const std::exception&) {
    raised = true;
  }
  return {raised,
          response.IsOutputEnabled(),
          response.IsAnswered(),
          response.IsSuccess(),
          response.ErrorCode(),
          response.Data()};
}

// What the handlers wrote to standard output since the last call.
std::string TakeOutput() {
  fflush(stdout);
  std::string output;
  char buffer[1 << 16];
  off_t at = 0;
  ssize_t n;
  while ((n = pread(STDOUT_FILENO, buffer, sizeof(buffer), at)) > 0) {
    output.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  Check(ftruncate(STDOUT_FILENO, 0) == 0 &&
            lseek(STDOUT_FILENO, 0, SEEK_SET) == 0,
        "cannot empty the output");
  return output;
}

// Header lines "Name:value" without a stray CR or LF, then an empty line;
// the download's name quoted whole.
void CheckExportOutput(const std::string& output) {
  const size_t end = output.find("\r\n\r\n");
  Check(end != std::string::npos, "an export without a header block");
  size_t start = 0;
  while (start < end + 2) {
    const size_t line_end = output.find("\r\n", start);
    const std::string line = output.substr(start, line_end - start);
    const size_t colon = line.find(':');
    Check(colon != std::string::npos && colon > 0,
          "a header line without a name: " + line);
    for (size_t i = 0; i < colon; ++i) {
      Check(isalnum(static_cast<unsigned char>(line[i])) || line[i] == '-',
            "a header name with a stray byte: " + line);
    }
    Check(line.find_first_of("\r\n") == std::string::npos,
          "a header line with a line break");
    const size_t name = line.find("filename=");
    if (name != std::string::npos) {
      const std::string quoted = line.substr(name + 9);
      Check(quoted.size() >= 2 && quoted.front() == '"' &&
                quoted.back() == '"' &&
                quoted.find('"', 1) == quoted.size() - 1,
            "the download's name is not quoted whole: " + line);
    }
    start = line_end + 2;
  }
  Check(output.compare(0, 14, "Content-Type: ") == 0,
        "an export that does not begin with its type");
}

void CheckLogRecord(const Json::Value& record) {
  Check(record.isObject() && record.size() == 5,
        "a listed record is not five members");
  for (const char* name : {"time", "user", "event", "level", "log_type"}) {
    Check(record[name].isString(),
          std::string("a listed member is no string: ") + name);
  }
  const std::string level = record["level"].asString();
  Check(level == "err" || level == "warn" || level == "info",
        "a listed level is unknown");
}

void CheckList(const Answer& answer, const Json::Value& params) {
  Check(answer.success, "list answered an error");
  const Json::Value& data = answer.data;
  Check(data.isObject() && data["log_list"].isArray() &&
            data["total"].isInt() && data["offset"].isIntegral() &&
            data["info_count"].isInt() && data["warn_count"].isInt() &&
            data["error_count"].isInt(),
        "list answered the wrong shape");
  const int64_t total = data["total"].asInt64();
  Check(data["info_count"].asInt64() + data["warn_count"].asInt64() +
                data["error_count"].asInt64() ==
            total,
        "list's counts do not add up to its total");
  Check(data["log_list"].size() <= total,
        "list's page is longer than its total");
  for (const Json::Value& record : data["log_list"]) CheckLogRecord(record);
  const Json::Value offset = params.get("offset", Json::Value());
  const int64_t first = offset.isInt() ? std::max(0, offset.asInt()) : 0;
  Check(data["offset"].asInt64() == first + data["log_list"].size(),
        "list's next offset is not the offset plus the page");
}

bool IsString(const Json::Value& params, const char* name) {
  return params.isMember(name) && params[name].isString();
}

// A JSON number with a whole value in the range of a signed 32-bit integer,
// whichever way it was written ("12", "1.2e1", "12.0"); the value, or none.
bool WholeNumber(const Json::Value& value, long long* number) {
  constexpr long long kMin = -2147483648LL;
  constexpr long long kMax = 2147483647LL;
  switch (value.type()) {
    case Json::intValue:
      *number = value.asLargestInt();
      break;
    case Json::uintValue:
      if (value.asLargestUInt() > static_cast<Json::LargestUInt>(kMax))
        return false;
      *number = static_cast<long long>(value.asLargestUInt());
      break;
    case Json::realValue: {
      const double real = value.asDouble();
      if (!(real >= kMin && real <= kMax) ||
          real != static_cast<double>(static_cast<long long>(real))) {
        return false;
      }
      *number = static_cast<long long>(real);
      break;
    }
    default:
      return false;
  }
  return *number >= kMin && *number <= kMax;
}

// A JSON number with a whole value in the range of a signed 64-bit integer.
bool WholeNumber64(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue:
      return true;
    case Json::uintValue:
      return value.asLargestUInt() <= static_cast<Json::LargestUInt>(INT64_MAX);
    case Json::realValue: {
      const double real = value.asDouble();
      // 2^63 itself does not fit; every double below it that is whole does.
      return real >= -9223372036854775808.0 && real < 9223372036854775808.0 &&
             real == static_cast<double>(static_cast<long long>(real));
    }
    default:
      return false;
  }
}

// What list or export must answer, worked out from the rules of the
// parameters they read: 1001 when one is present, not null, and of a type
// or value they cannot read; 0 otherwise.
int ExpectedLogCode(const std::string& method, const Json::Value& params) {
  const auto absent = [&](const char* name) {
    return !params.isMember(name) || params[name].isNull();
  };
  const auto integer = [&](const char* name) {
    long long number = 0;
    return absent(name) || WholeNumber(params[name], &number);
  };
  const auto date = [&](const char* name) {
    return absent(name) || WholeNumber64(params[name]);
  };
  const auto text = [&](const char* name) {
    return absent(name) ||
           (!params[name].isArray() && !params[name].isObject());
  };
  bool usable =
      date("datefrom") && date("dateto") && text("keyword") && text("loglevel");
  if (method == "list") {
    usable = usable && integer("offset") && integer("limit") &&
             text("sort_dir") && text("sort_by");
  } else {
    usable = usable && text("filename") && text("exporttype") && text("title");
  }
  return usable ? 0 : 1001;
}

// A snapshot count: a whole number, not negative.
bool Count(const Json::Value& params, const char* name, long long* count) {
  return params.isMember(name) && WholeNumber(params[name], count) &&
         *count >= 0;
}

// The answer set must give, worked out from the rules rather than the
// handler: 0 for success, else the code. A parameter missing, of the wrong
// type or a negative count: 1001; a kind other than the three: 1001; the
// five periodic counts adding up to more than the kind's limit: 1003.
int ExpectedSetCode(const Json::Value& params) {
  long long policy_type = 0;
  if (!IsString(params, "type") || !IsString(params, "name") ||
      !params.isMember("policyType") ||
      !WholeNumber(params["policyType"], &policy_type)) {
    return 1001;
  }
  long long sum = 0;
  for (const char* name : {"hourly", "daily", "weekly", "monthly", "yearly"}) {
    long long count = 0;
    if (!Count(params, name, &count)) return 1001;
    sum += count;  // five counts below 2^31 cannot overflow
  }
  long long recently = 0;
  if (params.isMember("recently") && !Count(params, "recently", &recently))
    return 1001;
  const std::string type = params["type"].asString();
  long long limit;
  if (type == "Share") {
    limit = kShareLimit;
  } else if (type == "Lun") {
    limit = kLunLimit;
  } else if (type == "Volume") {
    limit = kVolumeLimit;
  } else {
    return 1001;
  }
  return sum > limit ? 1003 : 0;
}

void CheckPolicyReadsBack(const Json::Value& params) {
  Json::Value id(Json::objectValue);
  id["type"] = params["type"];
  id["name"] = params["name"];
  const Answer read = Call("get", id);
  Check(read.success && read.data.isObject(),
        "a stored policy cannot be read back");
  const Json::Value& policy = read.data;
  Check(policy["prefix"].asString() == params["type"].asString() + "#" &&
            policy["name"] == params["name"] &&
            policy["policyType"] == params["policyType"],
        "a stored policy reads back with another target or type");
  for (const char* count : {"hourly", "daily", "weekly", "monthly", "yearly"}) {
    Check(policy[count].asInt64() == params[count].asInt64(),
          std::string("a stored count reads back changed: ") + count);
  }
  if (params.isMember("recently")) {
    Check(policy["recently"].asInt64() == params["recently"].asInt64(),
          "the stored recent count reads back changed");
  }
}

void CheckTimezoneReadsBack(const Json::Value& params) {
  Json::Value id(Json::objectValue);
  id["type"] = params["type"];
  id["name"] = params["name"];
  const Answer read = Call("get_timezone", id);
  Check(read.success && read.data.isObject() &&
            read.data["posixTz"] == params["posixTz"] &&
            read.data["name"] == params["name"],
        "a stored time zone does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = qumo_fuzz::MakeStateRoot("qumo-fuzz-handlers");
  setenv("QUMO_FAIL", "NUBCProcForkChildNoWait", 1);
  setenv("TZ", "UTC", 1);
  // The export writes its download to standard output; it is kept here and
  // checked after each request.
  const int fd = memfd_create("qumo-fuzz-output", MFD_CLOEXEC);
  Check(fd >= 0 && dup2(fd, STDOUT_FILENO) == STDOUT_FILENO,
        "cannot catch the output");
  close(fd);
  SeedState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qumo::webapi::Fields fields;
  std::string error;
  if (!qumo::webapi::ParseFormFields(
          std::string(reinterpret_cast<const char*>(data), size), &fields,
          &error)) {
    return -1;
  }
  qumo::webapi::Request request;
  if (!qumo::webapi::BuildRequest(fields, &request, &error) ||
      !request.method || EntryFor(*request.method) == nullptr) {
    return -1;
  }
  const std::string method = *request.method;
  const Json::Value& params = request.params;
  const uid_t euid = geteuid();
  const gid_t egid = getegid();
  const bool refused = (method == "list" || method == "export") &&
                       ExpectedLogCode(method, params) != 0;

  const Answer answer = Call(method.c_str(), params);
  const std::string output = TakeOutput();

  Check(geteuid() == euid && getegid() == egid,
        "a handler changed the process's ids");
  Check(qumo_fuzz::LeftoverLogFiles(g_root).empty(),
        "a temporary log file was left behind");
  if (refused) {
    Check(qumo_fuzz::TakeSyslogLines().empty(),
          method + " logged a line for a refused parameter");
  }
  qumo_fuzz::CheckModuleSyslogLines();
  Check(!answer.raised, method + " raised");
  if (refused) {
    Check(answer.output_enabled && answer.answered && !answer.success &&
              answer.code == 1001 && answer.data.isNull() && output.empty(),
          method + " did not refuse, as JSON, a parameter its rules refuse");
    return 0;
  }
  if (method == "export") {
    Check(!answer.output_enabled, "export left the host's answer on");
    CheckExportOutput(output);
  } else {
    Check(answer.output_enabled && output.empty(),
          "a handler other than export wrote output");
    Check(answer.answered, "a handler gave no answer");
    Check(answer.success || answer.data.isNull(), "an error answer with data");
  }
  if (method == "list") CheckList(answer, params);
  if (method == "clear") {
    Check(answer.success && answer.data.isNull(),
          "clear answered other than success");
    const Answer listed = Call("list", Json::Value(Json::objectValue));
    Check(listed.success && listed.data["total"] == 1 &&
              listed.data["log_list"][0]["event"] ==
                  "The disaster-recovery log was cleared.",
          "a cleared log lists more than the record of the clear");
    SeedLog();
  }
  if (method == "get" || method == "get_timezone") {
    Check(answer.success ? answer.data.isObject() || answer.data.isNull()
                         : answer.code == 1001 || answer.code == 1002,
          method + " answered a code it does not have");
    if (!IsString(params, "type") || !IsString(params, "name")) {
      Check(!answer.success && answer.code == 1001,
            method + " took a missing or typeless target");
    }
  }
  if (method == "set" || method == "set_timezone") {
    Check(answer.success ? answer.data.isNull()
                         : answer.code == 1001 || answer.code == 1003,
          method + " answered a code it does not have");
  }
  if (method == "set") {
    const int expected = ExpectedSetCode(params);
    Check(answer.success ? expected == 0 : answer.code == expected,
          "set answered " +
              (answer.success ? std::string("success")
                              : std::to_string(answer.code)) +
              " where its rules give " +
              (expected == 0 ? std::string("success")
                             : std::to_string(expected)));
  }
  if (method == "set" && answer.success) CheckPolicyReadsBack(params);
  if (method == "set_timezone" && answer.success)
    CheckTimezoneReadsBack(params);
  qumo_fuzz::CheckModuleSyslogLines();
  return 0;
}
