// A target's snapshots and its recorded runs, read together.
#include <json/json.h>

#include <string>
#include <vector>

#include "compact_json.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"
#include "retention_store.h"
#include "run_records.h"
#include "snapshot_store.h"

namespace qumo::system {
namespace {

// {"snapshots":[...],"runs":[...],"policyStored":bool} of |target|, in one
// read transaction so that a run or a save committed meanwhile shows in all
// or in none.
bool ReadTargetState(const RetentionTarget& target, Json::Value* state) {
  *state = Json::Value(Json::objectValue);
  (*state)["snapshots"] = Json::Value(Json::arrayValue);
  (*state)["runs"] = Json::Value(Json::arrayValue);
  (*state)["policyStored"] = false;
  Database db;
  // When this answers true without an open store, the caller gets the defaults set above: two
  // empty arrays and policyStored false.
  if (const auto answer =
          AnswerUnlessOpened(OpenRetentionStore(false, &db), true, false)) {
    return *answer;
  }
  // Declared after |db| and so destroyed before it. It lives until the function returns, which
  // puts all three reads below under it.
  const ReadTransaction transaction(db.get());
  if (!transaction.began()) return false;
  std::vector<Snapshot> snapshots;
  if (!ListSnapshots(db.get(), target, &snapshots)) return false;
  Step("QUMORetentionTargetJsonGet:between-reads");
  if (!ReadRuns(db.get(), &target, &(*state)["runs"])) return false;
  // Only the record's presence is reported; its text is read and then dropped.
  std::string policy;
  const StoredRecord stored =
      ReadRecord(db.get(), RecordTable::kPolicy, target, &policy);
  // A target without a policy is no error: only kFailed ends the read here, and only kFound gives
  // true.
  if (stored == StoredRecord::kFailed) return false;
  (*state)["policyStored"] = stored == StoredRecord::kFound;
  for (const Snapshot& snapshot : snapshots) {
    Json::Value entry(Json::objectValue);
    entry["name"] = snapshot.name;
    entry["time"] = Json::Int64(snapshot.time);
    (*state)["snapshots"].append(entry);
  }
  return true;
}

}  // namespace
}  // namespace qumo::system

QUMO_EXPORT int QUMORetentionTargetJsonGet(int kind, const char* name,
                                           char** text) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (!qumo::system::CheckRegistryTarget(kind, name)) return -1;
  if (text == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  Json::Value state;
  if (!qumo::system::ReadTargetState(
          {qumo::system::TargetKindPrefix(kind), name}, &state)) {
    return -1;
  }
  // |*text| is set only once the copy exists, so a call that returns -1 leaves the caller's
  // pointer as it was. On success the copy is the caller's to release.
  char* copy = qumo::system::CopyToMalloc(qumo::common::CompactJson(state));
  if (copy == nullptr) return -1;
  *text = copy;
  return 0;
}
