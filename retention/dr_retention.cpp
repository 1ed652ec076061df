#include "retention/dr_retention.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/answer_codes.h"
#include "base/library_error.h"
#include "base/privileged_section.h"
#include "base/syslog_line.h"
#include "nubc.h"
#include "qumo_retention.h"
#include "retention/retention_target.h"

namespace dr {
namespace {

// SetParamsUsable checks exactly these names and ReadCounts then converts the same five unchecked,
// so a count added to one must be added to the other.
const char* const kCountNames[] = {"hourly", "daily", "weekly", "monthly",
                                   "yearly"};

// A text the retention library allocated for a read; freed however the
// read ends.
class LibraryText {
 public:
  LibraryText() = default;
  // A read that fails or finds no record leaves the pointer null, and free accepts null, so no
  // outcome needs a special case.
  ~LibraryText() { free(text_); }
  // A copy would hold the same pointer and free it a second time.
  LibraryText(const LibraryText&) = delete;
  LibraryText& operator=(const LibraryText&) = delete;

  // The library writes its pointer straight into text_ without freeing an earlier one, so an
  // object serves a single read.
  char** out() { return &text_; }
  const char* get() const { return text_; }

 private:
  char* text_ = nullptr;
};

// The answer a read comes to: success with |data| when |error| is 0.
struct ReadOutcome {
  int error;
  Json::Value data;
};

// An error code other than 0 wins: the outcome's data is then not passed on.
void Answer(const ReadOutcome& outcome, QUMO::APIResponse* response) {
  if (outcome.error != 0) {
    response->SetError(outcome.error, Json::Value());
  } else {
    response->SetSuccess(outcome.data);
  }
}

// An absent parameter comes back as JSON null, the same as one sent as null; callers that must
// tell them apart ask HasParam first.
Json::Value Param(const QUMO::APIRequest& request, const char* name) {
  return request.GetParam(name, Json::Value());
}

// A parameter sent as null is present but not a string, so it is refused; an empty string passes.
bool HasStringParam(const QUMO::APIRequest& request, const char* name) {
  return request.HasParam(name) && Param(request, name).isString();
}

// isInt holds only for whole numbers that fit in 32 bits, so a count lies between 0 and
// 2147483647: -1, 2147483648 and the text "5" are all refused. The type test stands first because
// asInt64 throws on a value such as a string.
bool IsCount(const Json::Value& value) {
  return value.isInt() && value.asInt64() >= 0;
}

bool HasCountParam(const QUMO::APIRequest& request, const char* name) {
  return request.HasParam(name) && IsCount(Param(request, name));
}

// Every parameter of `set` present with its JSON type, in the order they
// are checked; a negative count is as unusable as a missing one.
bool SetParamsUsable(const QUMO::APIRequest& request) {
  if (!HasStringParam(request, "type") || !HasStringParam(request, "name")) {
    return false;
  }
  // SetPolicy later calls asInt on this value, which is sure to succeed only once isInt has held.
  // Negative values pass here.
  if (!request.HasParam("policyType") ||
      !Param(request, "policyType").isInt()) {
    return false;
  }
  for (const char* name : kCountNames) {
    if (!HasCountParam(request, name)) return false;
  }
  // "recently" may be left out, and SetPolicy then fills it in, but one that is present must be a
  // proper count; null is refused, not treated as absent.
  return !request.HasParam("recently") || HasCountParam(request, "recently");
}

// Call only after SetParamsUsable has returned true, since the conversions here do no checking of
// their own.
PolicyCounts ReadCounts(const QUMO::APIRequest& request) {
  return PolicyCounts{
      Param(request, "hourly").asInt64(), Param(request, "daily").asInt64(),
      Param(request, "weekly").asInt64(), Param(request, "monthly").asInt64(),
      Param(request, "yearly").asInt64()};
}

// A null text is parsed as an empty one, so strlen never sees null. When parsing fails a fresh
// outcome is returned, so nothing partly parsed reaches the client.
ReadOutcome ParseStoredText(const char* stored) {
  const std::string copy(stored != nullptr ? stored : "",
                         stored != nullptr ? strlen(stored) : 0);
  ReadOutcome outcome{0, Json::Value()};
  if (!FromJsonText(copy, &outcome.data)) {
    DR_SYSLOG(LOG_ERR, "Failed to parse JSON from string: [%s]", copy.c_str());
    return ReadOutcome{kReadFailed, Json::Value()};
  }
  return outcome;
}

// The two records a target has in the retention library, which `get`,
// `get_timezone`, `set` and `set_timezone` read and store the same way.
struct RecordKind {
  const char* read_call;  // named in the line of a failed read
  int (*read)(const char* id, char** text);
  const char* store_call;  // named in the line of a failed store
  int (*store)(const char* record);
  // What a read answers when the library has nothing stored.
  Json::Value (*empty_record)(const Json::Value& id);
};

// Gives a target without a stored zone a full record, not null: the id
// {"prefix":"Share#","name":"a"} becomes {"prefix":"Share#","name":"a","posixTz":""}.
Json::Value EmptyTimezone(const Json::Value& id) {
  Json::Value record(Json::objectValue);
  record["prefix"] = id["prefix"].asString();
  record["name"] = id["name"].asString();
  record["posixTz"] = "";
  return record;
}

const RecordKind kPolicyRecord = {
    "QUMORETENTIONJsonGetPolicyInfo", QUMORETENTIONJsonGetPolicyInfo,
    "QUMORETENTIONJsonSetPolicyInfo", QUMORETENTIONJsonSetPolicyInfo,
    DefaultRetentionPolicy};

const RecordKind kTimezoneRecord = {
    "QUMORETENTIONJsonGetPolicyTimezone", QUMORETENTIONJsonGetPolicyTimezone,
    "QUMORETENTIONJsonSetPolicyTimezone", QUMORETENTIONJsonSetPolicyTimezone,
    EmptyTimezone};

// Call right after the failed read: the error state belongs to the whole process, and another
// failing library call would replace the one to be logged.
ReadOutcome ReadFailed(const RecordKind& kind, const Json::Value& id) {
  const std::string id_text = ToJsonText(id);
  const LibraryError error = LastLibraryError();
  DR_SYSLOG(LOG_ERR, "Failed to %s, id: [%s][0x%04X %s:%d]", kind.read_call,
            id_text.c_str(), error.code, error.file, error.line);
  return ReadOutcome{kReadFailed, Json::Value()};
}

// The library's result picks the answer: below 0 is logged and becomes kReadFailed, 0 parses the
// stored text, and 1 builds the kind's empty record, so a target never configured still reads as
// success. Anything above 1 answers success with null data.
ReadOutcome ReadRecord(const RecordKind& kind, const Json::Value& id) {
  LibraryText stored;
  // Store calls need root effective ids. The section closes before the result is examined, so
  // parsing and logging happen outside it.
  DR_PRIVILEGED_SECTION(section);
  const int result = kind.read(ToJsonText(id).c_str(), stored.out());
  DR_LEAVE_PRIVILEGED(section);
  if (result < 0) return ReadFailed(kind, id);
  if (result == 0) return ParseStoredText(stored.get());
  if (result == 1) return ReadOutcome{0, kind.empty_record(id)};
  return ReadOutcome{0, Json::Value()};
}

void LogBadType(const std::string& type) {
  DR_SYSLOG(LOG_ERR, "Bad type parameter: [%s]", type.c_str());
}

void LogOverLimit(const std::string& type, long long limit,
                  const PolicyCounts& counts) {
  DR_SYSLOG(LOG_ERR,
            "Retention policy exceeds limit. type: [%s], limit: [%lld], "
            "config: [%lld, %lld, %lld, %lld, %lld]",
            type.c_str(), limit, counts.hourly, counts.daily, counts.weekly,
            counts.monthly, counts.yearly);
}

void LogStoreFailed(const RecordKind& kind, const Json::Value& record) {
  const std::string record_text = ToJsonText(record);
  const LibraryError error = LastLibraryError();
  DR_SYSLOG(LOG_ERR, "Failed to %s, [%s][0x%04X %s:%d]", kind.store_call,
            record_text.c_str(), error.code, error.file, error.line);
}

// Returns true for every result that is not negative. The failure is logged here, so callers only
// have to choose the error answer.
bool StoreRecord(const RecordKind& kind, const Json::Value& record) {
  DR_PRIVILEGED_SECTION(section);
  const int result = kind.store(ToJsonText(record).c_str());
  DR_LEAVE_PRIVILEGED(section);
  if (result < 0) LogStoreFailed(kind, record);
  return result >= 0;
}

// The child's whole life: one run of the stored policy with raised ids. It
// ends with _exit so that nothing inherited from the parent (exit handlers,
// buffered output) runs or is flushed twice.
[[noreturn]] void RunPolicyInChild(const TargetKind& kind,
                                   const std::string& prefix,
                                   const std::string& name) {
  DR_PRIVILEGED_SECTION(section);
  if (QUMORETENTIONRunPolicy(prefix.c_str(), name.c_str(), kind.target_get,
                             kind.target_delete, 0) < 0) {
    const LibraryError error = LastLibraryError();
    DR_SYSLOG(LOG_ERR,
              "Failed to QUMORETENTIONRunPolicy, [%s][%s].[0x%04X %s:%d]",
              prefix.c_str(), name.c_str(), error.code, error.file, error.line);
  }
  DR_LEAVE_PRIVILEGED(section);
  // The status is 0 even after a failed run: the child is detached and nobody waits for it, so the
  // log line above is the only report.
  _exit(0);
}

// Starts the retention run in a detached child; the caller answers at once
// and never hears from the run again.
void StartRetentionRun(const TargetKind& kind, const Json::Value& record) {
  const int forked = NUBCProcForkChildNoWait();
  if (forked == 0) {
    // This call does not return, so the code below runs in the parent alone and the child never
    // reaches the request's response.
    RunPolicyInChild(kind, record["prefix"].asString(),
                     record["name"].asString());
  }
  if (forked == 1) {
    DR_SYSLOG(LOG_INFO, "Retention run due to new retention setting.");
  } else {
    // A failed start is only logged. The policy is already stored by then, and SetPolicy still
    // answers success.
    DR_SYSLOG(LOG_ERR, "Fork failed.");
  }
}

void GetPolicy(const QUMO::APIRequest* request, QUMO::APIResponse* response) {
  if (!HasStringParam(*request, "type") || !HasStringParam(*request, "name")) {
    response->SetError(kBadParameter, Json::Value());
    return;
  }
  const Json::Value id = RetentionTargetId(Param(*request, "type").asString(),
                                           Param(*request, "name").asString());
  Answer(ReadRecord(kPolicyRecord, id), response);
}

// All checks come before the store, so a refused request leaves the earlier record as it was. An
// unknown type answers kBadParameter, while counts over the limit answer kWriteFailed, the same
// code as a failed store.
void SetPolicy(const QUMO::APIRequest* request, QUMO::APIResponse* response) {
  if (!SetParamsUsable(*request)) {
    response->SetError(kBadParameter, Json::Value());
    return;
  }
  const std::string type = Param(*request, "type").asString();
  const TargetKind* kind = FindTargetKind(type);
  if (kind == nullptr) {
    LogBadType(type);
    response->SetError(kBadParameter, Json::Value());
    return;
  }
  const long long limit = SnapshotLimit(*kind);
  const PolicyCounts counts = ReadCounts(*request);
  if (ExceedsLimit(counts, limit)) {
    LogOverLimit(type, limit, counts);
    response->SetError(kWriteFailed, Json::Value());
    return;
  }
  const int policy_type = Param(*request, "policyType").asInt();
  // Without "recently" the record takes the snapshot maximum looked up by the target's prefix, not
  // 0.
  const long long recently = request->HasParam("recently")
                                 ? Param(*request, "recently").asInt64()
                                 : TargetSnapMaximumGet(kind->prefix);
  // The record carries the prefix from the matched kind, not the request's own text, and the
  // retention run later reads its prefix and name back from this same record.
  const Json::Value record =
      RetentionPolicy(kind->prefix, Param(*request, "name").asString(),
                      policy_type, counts, recently);
  if (!StoreRecord(kPolicyRecord, record)) {
    response->SetError(kWriteFailed, Json::Value());
    return;
  }
  // The run looks up the policy in the library, so it may start only once the store has succeeded.
  // A policy type of 0 is stored without a run.
  if (policy_type != 0) StartRetentionRun(*kind, record);
  response->SetSuccess(Json::Value());
}

void GetTimezone(const QUMO::APIRequest* request, QUMO::APIResponse* response) {
  const QUMO::APIParameter<std::string> type = request->GetAndCheckString(
      "type", QUMO::APIRequest::PARAM_REQUIRED, nullptr);
  const QUMO::APIParameter<std::string> name = request->GetAndCheckString(
      "name", QUMO::APIRequest::PARAM_REQUIRED, nullptr);
  if (type.IsInvalid() || name.IsInvalid()) {
    response->SetError(kBadParameter, Json::Value());
    return;
  }
  Answer(ReadRecord(kTimezoneRecord, RetentionTargetId(type.Get(), name.Get())),
         response);
}

void SetTimezone(const QUMO::APIRequest* request, QUMO::APIResponse* response) {
  const QUMO::APIParameter<std::string> type = request->GetAndCheckString(
      "type", QUMO::APIRequest::PARAM_REQUIRED, nullptr);
  const QUMO::APIParameter<std::string> name = request->GetAndCheckString(
      "name", QUMO::APIRequest::PARAM_REQUIRED, nullptr);
  const QUMO::APIParameter<std::string> posix_tz = request->GetAndCheckString(
      "posixTz", QUMO::APIRequest::PARAM_REQUIRED, nullptr);
  if (type.IsInvalid() || name.IsInvalid() || posix_tz.IsInvalid()) {
    response->SetError(kBadParameter, Json::Value());
    return;
  }
  const Json::Value record =
      RetentionTimezone(type.Get(), name.Get(), posix_tz.Get());
  if (!StoreRecord(kTimezoneRecord, record)) {
    response->SetError(kWriteFailed, Json::Value());
    return;
  }
  response->SetSuccess(Json::Value());
}

}  // namespace
}  // namespace dr

// The functions in dr's unnamed namespace can't be named from other source files, so these global
// wrappers are what the method table points to. Both pointers are dereferenced without a check and
// must not be null.
void DRRetentionGet_v1(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  dr::GetPolicy(request, response);
}

void DRRetentionSet_v1(QUMO::APIRequest* request, QUMO::APIResponse* response) {
  dr::SetPolicy(request, response);
}

void DRRetentionGetTimezone_v1(QUMO::APIRequest* request,
                               QUMO::APIResponse* response) {
  dr::GetTimezone(request, response);
}

void DRRetentionSetTimezone_v1(QUMO::APIRequest* request,
                               QUMO::APIResponse* response) {
  dr::SetTimezone(request, response);
}
