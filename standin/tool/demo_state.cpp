/*
 * Builds a reproducible demo state: log lines, targets, snapshots, one policy and its time zone,
 * all handed to the appliance library. FillDemoState registers the targets first, imports the text
 * of DemoLogLines, then that of SnapshotLines for each entry of kSnapshots, and stores the two
 * JSON records last; the first failure ends it. ImportText turns the text into the streams that
 * the library's imports read. One DemoRandom, made anew in each DemoLogLines call, feeds the event
 * functions, so the order and number of their draws decide every later record.
 */
#include "demo_state.h"

#include <stdio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compact_json.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "qumo_retention.h"
#include "target_kinds.h"

namespace qumo::tool {
namespace {

constexpr time_t kHour = 3600;
constexpr time_t kDay = 86400;

struct DemoTarget {
  int kind;
  const char* name;
};

// Registered in this order. Each name in kSnapshots, and kPolicyTarget, stands here too, so that
// snapshots and policy belong to a registered target.
const DemoTarget kTargets[] = {
    {QUMO_TARGET_SHARE, "projects"},    {QUMO_TARGET_SHARE, "media"},
    {QUMO_TARGET_SHARE, "home-backup"}, {QUMO_TARGET_SHARE, "finance"},
    {QUMO_TARGET_LUN, "lun-db01"},      {QUMO_TARGET_LUN, "lun-vm02"},
    {QUMO_TARGET_VOLUME, "volume1"},    {QUMO_TARGET_VOLUME, "volume2"},
};

// Hourly snapshots over the last |hours| hours, then daily ones at |at|
// (seconds after 00:00 UTC) on the |days| days before those. "finance",
// the first shared folder in name order, has some, so that the console's
// first view of the retention tab shows snapshots.
struct DemoSnapshots {
  int kind;
  const char* name;
  // Counts the current full hour: 48 gives that hour and the 47 before it; 0 gives daily snapshots
  // only.
  int hours;
  int days;
  // Must stay below kDay, since SnapshotLines steps back by at most one day to find the newest
  // daily snapshot.
  time_t at;
};

// Together 360 hourly and 420 daily snapshots, 780 in all.
const DemoSnapshots kSnapshots[] = {
    {QUMO_TARGET_SHARE, "finance", 48, 40, 1 * kHour},
    {QUMO_TARGET_SHARE, "projects", 240, 110, 23 * kHour + 1800},
    {QUMO_TARGET_SHARE, "media", 0, 90, 2 * kHour},
    {QUMO_TARGET_LUN, "lun-db01", 72, 60, 23 * kHour + 1800},
    {QUMO_TARGET_VOLUME, "volume1", 0, 120, 22 * kHour + 900},
};

// The policy of shared folder projects would remove most of its snapshots,
// and its time zone (CET) moves the daily snapshots it keeps to other
// hours than UTC would.
constexpr char kPolicyTarget[] = "projects";
// In a POSIX zone text the sign is reversed: CET-1 is one hour ahead of UTC. The daily snapshots
// of projects, taken at 23:30 UTC, thus fall at 00:30 of the next local day, or 01:30 in summer.
constexpr char kPolicyZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// The Park-Miller generator, so that the records are the same on every run.
class DemoRandom {
 public:
  // A number from 0 to |n| - 1.
  int Below(int n) {
    // The product stays below 2^46, so 64 bits hold it. The modulus is prime and the seed starts
    // between 1 and 2147483646, so the seed never becomes 0, where the sequence would stick.
    seed_ = seed_ * 16807 % 2147483647;
    // The quotient is below 1, which keeps the result below n. The first seed drawn is 881532851,
    // so Below(100) would give 41.
    return static_cast<int>(static_cast<double>(seed_) / 2147483647.0 * n);
  }

  template <size_t N>
  const char* Pick(const char* const (&words)[N]) {
    // Takes one draw whatever the length of the list. A longer list changes the words picked, but
    // not the times and levels of later records.
    return words[Below(static_cast<int>(N))];
  }

 private:
  uint64_t seed_ = 20240611;
};

const char* const kShares[] = {"projects", "media", "home-backup", "finance"};
const char* const kLuns[] = {"lun-db01", "lun-vm02"};
const char* const kVolumes[] = {"volume1", "volume2"};
const char* const kTasks[] = {"nightly-offsite", "hourly-local",
                              "weekly-archive"};
// The second "system" makes that user twice as likely: two draws in five.
const char* const kInfoUsers[] = {"system", "system", "admin", "backup-svc",
                                  "maria"};
const char* const kOtherUsers[] = {"system", "admin", "backup-svc", "tom",
                                   "jürgen"};

std::string Number(double value) {
  char text[32];
  // %g drops a zero fraction: 12.5 prints as "12.5", 40.0 as "40".
  snprintf(text, sizeof(text), "%g", value);
  return text;
}

std::string InfoEvent(DemoRandom* random, const std::string& task) {
  // The cases take different numbers of further draws, from none to two. Adding or dropping a draw
  // in one case changes all the records after it.
  switch (random->Below(7)) {
    case 0:
      return std::string("Snapshot of shared folder [") +
             random->Pick(kShares) + "] created.";
    case 1:
      return "Replication task [" + task + "] finished, " +
             Number((1 + random->Below(400)) / 10.0) + " GB transferred.";
    case 2: {
      // One draw after the other: the operands of + have no order. One
      // draw gives both numbers, so that the records after it stay those
      // of the seed.
      const std::string volume = random->Pick(kVolumes);
      const int numbers = random->Below(6 * 40);
      // The draw lies in 0 to 239. Its quotient by 6 gives 8 to 47 kept, its remainder 1 to 6
      // removed: a draw of 100 reads as 24 kept and 5 removed.
      return "Retention run for volume [" + volume + "] kept " +
             std::to_string(8 + numbers / 6) + " snapshots and removed " +
             std::to_string(1 + numbers % 6) + ".";
    }
    case 3:
      return std::string("Snapshot of LUN [") + random->Pick(kLuns) +
             "] created.";
    case 4:
      return "Replication task [" + task + "] started.";
    case 5:
      return std::string("Retention policy of shared folder [") +
             random->Pick(kShares) + "] changed.";
    default:
      return "Failover test of [" + task + "] passed; site B took over in " +
             std::to_string(20 + random->Below(90)) + " s.";
  }
}

std::string WarningEvent(DemoRandom* random, const std::string& task) {
  switch (random->Below(4)) {
    case 0:
      return "Replication task [" + task + "] is " +
             std::to_string(2 + random->Below(5)) + " hours behind schedule.";
    case 1: {
      const std::string lun = random->Pick(kLuns);
      // Gives 230 to 255, so the count stays below the 256 named in the text.
      const int count = 230 + random->Below(26);
      return "Snapshot count of LUN [" + lun + "] is near its limit (" +
             std::to_string(count) + " of 256).";
    }
    case 2:
      return "Destination of [" + task +
             "] answered slowly; retrying in 5 minutes.";
    default: {
      const std::string volume = random->Pick(kVolumes);
      const int full = 85 + random->Below(10);
      return "Volume [" + volume + "] is " + std::to_string(full) +
             "% full; snapshots & replicas may be pruned early.";
    }
  }
}

std::string ErrorEvent(DemoRandom* random, const std::string& task) {
  switch (random->Below(4)) {
    case 0:
      return "Replication task [" + task + "] failed: destination unreachable.";
    case 1:
      return std::string("Snapshot of LUN [") + random->Pick(kLuns) +
             "] failed: not enough free space on volume1.";
    case 2:
      return std::string("Retention run for shared folder [") +
             random->Pick(kShares) +
             "] failed: a snapshot could not be removed; no snapshot was "
             "removed.";
    default:
      return "Failover test of [" + task +
             "] failed: site B did not answer within 300 s.";
  }
}

// The snapshot times of |snapshots| as import lines, newest first.
std::string SnapshotLines(const DemoSnapshots& snapshots, time_t now) {
  std::string lines;
  // Rounded down to the full hour, so no snapshot lies after now.
  const time_t hour = now - now % kHour;
  for (int i = 0; i < snapshots.hours; ++i) {
    lines += std::to_string(hour - i * kHour) + "\n";
  }
  // One hour before the oldest hourly snapshot, and so the latest time a daily one may have
  // without meeting an hourly one.
  const time_t first = hour - snapshots.hours * kHour;
  time_t day = first - first % kDay + snapshots.at;
  // With first at 10:00, a daily time of 01:00 stays on that day, while 23:30 would be later than
  // first and moves to the day before.
  if (day > first) day -= kDay;
  for (int i = 0; i < snapshots.days; ++i) {
    lines += std::to_string(day - i * kDay) + "\n";
  }
  return lines;
}

std::string Failure(const std::string& what) {
  char place[256];
  // Reads the library's error state, so it must run before another library call replaces that
  // state.
  snprintf(place, sizeof(place), " [0x%04X %s:%d]",
           static_cast<unsigned>(NUBCErrGet()), NUBCErrorGetFile(),
           NUBCErrorGetLine());
  return "cannot " + what + place;
}

// Runs |import| on |text| as a stream of lines; its result, or -1 when the
// stream cannot be made.
template <typename Import>
long long ImportText(std::string text, Import import) {
  // The text is taken by value because fmemopen needs a writable pointer, and it must live until
  // the stream is closed. Empty text goes through /dev/null, as a buffer of size 0 may be refused.
  FILE* lines = text.empty() ? fopen("/dev/null", "re")
                             : fmemopen(text.data(), text.size(), "r");
  if (lines == nullptr) return -1;
  const long long imported = import(lines);
  fclose(lines);
  return imported;
}

std::string KindWord(int kind) {
  // Needs a kind that TargetKindOf finds, since the result is dereferenced at once.
  return qumo::common::TargetKindOf(kind)->type;
}

}  // namespace

std::string DemoLogLines(time_t now) {
  constexpr int kCount = 360;
  constexpr time_t kSpan = 42 * kDay;
  // 42 days over 360 records make 10080 seconds, or 2 hours 48 minutes.
  constexpr int kStep = static_cast<int>(kSpan / kCount);
  DemoRandom random;
  std::string lines;
  time_t t = now - kSpan;
  for (int i = 0; i < kCount; ++i) {
    // Each step is 5040 to 15119 seconds, close to kStep on average, so the records end near now.
    // The first draw is 4137, which puts the first record 9177 seconds into the span.
    t += kStep / 2 + random.Below(kStep);
    // The steps can add up to more than the span; late records then share the time now, which
    // still keeps them in order.
    if (t > now) t = now;
    const int r = random.Below(100);
    // Of 100 values, 70 give level 1, 18 level 2 and 12 level 3.
    const int level = r < 70 ? 1 : (r < 88 ? 2 : 3);
    const char* user =
        level == 1 ? random.Pick(kInfoUsers) : random.Pick(kOtherUsers);
    const std::string task = random.Pick(kTasks);
    const std::string event = level == 1   ? InfoEvent(&random, task)
                              : level == 2 ? WarningEvent(&random, task)
                                           : ErrorEvent(&random, task);
    // Neither users nor events hold a tab or a line end, which would break the import's fields and
    // lines.
    lines += std::to_string(level) + "\t" + std::to_string(t) + "\t" + user +
             "\t" + event + "\n";
  }
  return lines;
}

bool FillDemoState(time_t now, DemoCounts* counts, std::string* error) {
  for (const DemoTarget& target : kTargets) {
    if (QUMOTargetAdd(target.kind, target.name) != 0) {
      *error = Failure("register " + KindWord(target.kind) + " '" +
                       target.name + "'");
      return false;
    }
    ++counts->targets;
  }
  // A failed import leaves a negative number here, so the counts are worth reading only after a
  // true result.
  counts->records = ImportText(DemoLogLines(now), [](FILE* lines) {
    return QUMOLogImport(QUMO_LOG_KIND_DR, lines, nullptr);
  });
  if (counts->records < 0) {
    *error = Failure("import the demo log");
    return false;
  }
  for (const DemoSnapshots& snapshots : kSnapshots) {
    const long long taken =
        ImportText(SnapshotLines(snapshots, now), [&snapshots](FILE* lines) {
          return QUMOSnapshotImport(snapshots.kind, snapshots.name, lines,
                                    nullptr);
        });
    if (taken < 0) {
      *error = Failure("take the snapshots of " + KindWord(snapshots.kind) +
                       " '" + snapshots.name + "'");
      return false;
    }
    counts->snapshots += taken;
  }
  const qumo::common::TargetKind& share =
      *qumo::common::TargetKindOf(QUMO_TARGET_SHARE);
  // The records that the web API's set and set_timezone store.
  Json::Value policy(Json::objectValue);
  policy["prefix"] = share.prefix;
  policy["name"] = kPolicyTarget;
  // Type 0 is the one that "retention run --all" passes over, so such a run leaves the demo's
  // snapshots alone.
  policy["policyType"] = 0;
  policy["hourly"] = 24;
  policy["daily"] = 7;
  policy["weekly"] = 4;
  policy["monthly"] = 6;
  policy["yearly"] = 1;
  policy["recently"] = 10;
  if (QUMORETENTIONJsonSetPolicyInfo(
          qumo::common::CompactJson(policy).c_str()) < 0) {
    *error = Failure(std::string("store the policy of Share '") +
                     kPolicyTarget + "'");
    return false;
  }
  Json::Value zone(Json::objectValue);
  zone["prefix"] = share.prefix;
  zone["name"] = kPolicyTarget;
  zone["posixTz"] = kPolicyZone;
  if (QUMORETENTIONJsonSetPolicyTimezone(
          qumo::common::CompactJson(zone).c_str()) < 0) {
    *error = Failure(std::string("store the time zone of Share '") +
                     kPolicyTarget + "'");
    return false;
  }
  return true;
}

}  // namespace qumo::tool
