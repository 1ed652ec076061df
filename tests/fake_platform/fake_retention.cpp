// The retention library, its registry and the snapshot limits on the
// fake's records.
#include <json/reader.h>
#include <json/value.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include "qumo_retention.h"
#include "qumo_snapshot.h"
#include "tests/fake_platform/fake_calls.h"

using qumo::test::ArgText;
using qumo::test::FakePlatform;
using qumo::test::LiveFake;
using qumo::test::TargetKey;

namespace {

// The prefix and name of a JSON object with both as strings.
bool TargetOf(const char* text, std::string* prefix, std::string* name) {
  // A null text is refused before strlen reads it. The callers then report it as a bad argument,
  // just like malformed JSON.
  if (text == nullptr) return false;
  Json::CharReaderBuilder builder;
  // Text after the object makes the parse fail, so {"prefix":"Share#","name":"a"} x is refused
  // rather than read up to the brace.
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // The order matters: looking up a member by name in a number or an array is an error in JsonCpp,
  // so isObject comes first. A missing member reads as null and fails isString. Both outputs are
  // written only once every check has passed.
  if (!reader->parse(text, text + strlen(text), &value, &errors) ||
      !value.isObject() || !value["prefix"].isString() ||
      !value["name"].isString()) {
    return false;
  }
  *prefix = value["prefix"].asString();
  *name = value["name"].asString();
  return true;
}

// Serves both getters; |records| is the accessor that picks the map, policies or timezones. The
// result is 0 with a text, 1 when nothing is stored for the target and -1 for a bad argument.
int ReadRecord(const char* function, const char* id, char** text,
               std::map<std::string, std::string>& (FakePlatform::*records)()) {
  FakePlatform& fake = LiveFake(function);
  // Enter runs before the arguments are checked, so a call that is refused below has already been
  // handed over for recording, and an injected answer takes precedence over the check.
  const FakePlatform::Answer answer = fake.Enter(function, {ArgText(id)});
  if (answer.injected) return answer.result;
  std::string prefix, name;
  if (text == nullptr || !TargetOf(id, &prefix, &name)) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  const auto& stored = (fake.*records)();
  const auto found = stored.find(TargetKey(prefix, name));
  // A target without a record is no failure: no error state is set and |*text| stays as it was.
  // Otherwise the caller receives a strdup copy of its own, to be released with free, which later
  // changes to the map cannot touch.
  if (found == stored.end()) return 1;
  *text = strdup(found->second.c_str());
  return 0;
}

// Keeps the whole record text as given, under the key made from the prefix and name inside it.
// Storing again for the same target replaces the earlier text. The target registry is not touched,
// so a stored policy alone does not make TargetGet answer 1.
int StoreRecord(
    const char* function, const char* record,
    std::map<std::string, std::string>& (FakePlatform::*records)()) {
  FakePlatform& fake = LiveFake(function);
  const FakePlatform::Answer answer = fake.Enter(function, {ArgText(record)});
  if (answer.injected) return answer.result;
  std::string prefix, name;
  // TargetOf also refuses null, so |record| is a real string when it is assigned to the map entry
  // below.
  if (!TargetOf(record, &prefix, &name)) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  (fake.*records)()[TargetKey(prefix, name)] = record;
  return 0;
}

// Answers 1 for a registered target, 0 for an unknown one and -1 for a null name. Only the name is
// recorded as an argument, because the prefix is fixed by the exported function whose name is
// recorded with it.
int TargetGet(const char* function, const char* prefix, const char* name) {
  FakePlatform& fake = LiveFake(function);
  const FakePlatform::Answer answer = fake.Enter(function, {ArgText(name)});
  if (answer.injected) return answer.result;
  if (name == nullptr) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  return fake.HasTarget(prefix, name) ? 1 : 0;
}

int TargetDelete(const char* function, const char* prefix, const char* name) {
  FakePlatform& fake = LiveFake(function);
  const FakePlatform::Answer answer = fake.Enter(function, {ArgText(name)});
  if (answer.injected) return answer.result;
  if (name == nullptr) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  // One key serves all three containers, so the policy, the time zone and the registration go
  // together. Erasing an absent key does nothing, so deleting an unknown target also returns 0.
  const std::string key = TargetKey(prefix, name);
  fake.policies().erase(key);
  fake.timezones().erase(key);
  fake.targets().erase(key);
  return 0;
}

// The registry functions by name, so that a call's arguments say which
// were handed over.
std::string FunctionName(const void* function) {
  // Functions are recognised by address, so a new registry function needs a row here; without one
  // it is recorded as "(other)".
  const struct {
    const void* address;
    const char* name;
  } known[] = {
      {reinterpret_cast<const void*>(QUMORETAINERShareRetentionTargetGet),
       "QUMORETAINERShareRetentionTargetGet"},
      {reinterpret_cast<const void*>(QUMORETAINERShareRetentionTargetDelete),
       "QUMORETAINERShareRetentionTargetDelete"},
      {reinterpret_cast<const void*>(QUMORETAINERiSCSIRetentionTargetGet),
       "QUMORETAINERiSCSIRetentionTargetGet"},
      {reinterpret_cast<const void*>(QUMORETAINERiSCSIRetentionTargetDelete),
       "QUMORETAINERiSCSIRetentionTargetDelete"},
      {reinterpret_cast<const void*>(QUMORETAINERVolumeRetentionTargetGet),
       "QUMORETAINERVolumeRetentionTargetGet"},
      {reinterpret_cast<const void*>(QUMORETAINERVolumeRetentionTargetDelete),
       "QUMORETAINERVolumeRetentionTargetDelete"},
  };
  if (function == nullptr) return "(null)";
  for (const auto& entry : known) {
    if (entry.address == function) return entry.name;
  }
  return "(other)";
}

// |kind| indexes the fake's three limits without a range check, so callers must pass 0, 1 or 2.
int Limit(const char* function, int kind) {
  FakePlatform& fake = LiveFake(function);
  const FakePlatform::Answer answer = fake.Enter(function, {});
  if (answer.injected) return answer.result;
  return fake.snapshot_limit(kind);
}

}  // namespace

extern "C" {

// __func__ passes on the exported name, and this is the name a test must give to FailCall or
// AnswerCall. Renaming the function changes what those calls match.
int QUMORETENTIONJsonGetPolicyInfo(const char* id, char** text) {
  return ReadRecord(__func__, id, text, &FakePlatform::policies);
}

int QUMORETENTIONJsonGetPolicyTimezone(const char* id, char** text) {
  return ReadRecord(__func__, id, text, &FakePlatform::timezones);
}

int QUMORETENTIONJsonSetPolicyInfo(const char* record) {
  return StoreRecord(__func__, record, &FakePlatform::policies);
}

int QUMORETENTIONJsonSetPolicyTimezone(const char* record) {
  return StoreRecord(__func__, record, &FakePlatform::timezones);
}

// The fake keeps no snapshots: a run looks the target up, forgets it when
// it is gone, and otherwise has nothing to remove.
int QUMORETENTIONRunPolicy(const char* prefix, const char* name,
                           QUMORETENTIONTargetGetFunc get,
                           QUMORETENTIONTargetDeleteFunc del, int flags) {
  FakePlatform& fake = LiveFake(__func__);
  const FakePlatform::Answer answer =
      fake.Enter(__func__, {ArgText(prefix), ArgText(name),
                            FunctionName(reinterpret_cast<const void*>(get)),
                            FunctionName(reinterpret_cast<const void*>(del)),
                            std::to_string(flags)});
  if (answer.injected) return answer.result;
  // Flags other than 0 are refused. The null checks must precede PolicyText, which takes strings,
  // and the calls through |get| and |del|.
  if (prefix == nullptr || name == nullptr || get == nullptr ||
      del == nullptr || flags != 0) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  // The policy is required before the target is looked up, so a run without one fails with
  // kFakeMissing and never calls |get| or |del|.
  if (!fake.PolicyText(prefix, name).has_value()) {
    FAKE_FAILURE(fake, qumo::test::kFakeMissing);
    return -1;
  }
  // The callbacks are called as handed over. Those defined in this file go through Enter
  // themselves, so they are recorded after this run and a test can make them fail on their own.
  const int exists = get(name);
  // No failure is recorded here, so the error state that |get| left is the one the caller reads.
  if (exists < 0) return -1;
  // Only an answer of 0 leads to a deletion. For a share with a policy but no registration, the
  // share callbacks give 0 from |get|, |del| erases the policy, and the run returns 0; a second
  // run then returns -1 because the policy is gone.
  if (exists == 0 && del(name) < 0) return -1;
  return 0;
}

int QUMORETAINERShareRetentionTargetGet(const char* name) {
  return TargetGet(__func__, "Share#", name);
}
int QUMORETAINERShareRetentionTargetDelete(const char* name) {
  return TargetDelete(__func__, "Share#", name);
}
// The iSCSI functions use the prefix "Lun#", so a record meant for them must carry that prefix.
int QUMORETAINERiSCSIRetentionTargetGet(const char* name) {
  return TargetGet(__func__, "Lun#", name);
}
int QUMORETAINERiSCSIRetentionTargetDelete(const char* name) {
  return TargetDelete(__func__, "Lun#", name);
}
int QUMORETAINERVolumeRetentionTargetGet(const char* name) {
  return TargetGet(__func__, "Volume#", name);
}
int QUMORETAINERVolumeRetentionTargetDelete(const char* name) {
  return TargetDelete(__func__, "Volume#", name);
}

// The indexes 0, 1 and 2 stand for share, LUN and volume in the fake's limits.
int QUMOShareSnapMaximumGet(void) { return Limit(__func__, 0); }
int QUMOiSCSISnapshotQuantityLimitGet(void) { return Limit(__func__, 1); }
int QUMOVolumeSnapMaximumGet(void) { return Limit(__func__, 2); }

}  // extern "C"
