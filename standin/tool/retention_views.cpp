/*
 * Answers questions about snapshot retention as JSON: the registered targets, what a policy would
 * keep or remove, the recorded runs and the usable time zones; it can also run a stored policy at
 * once. A request's parameters are read and checked first, then the zone to count in is settled,
 * the target's state is read from the libraries, and the reply is assembled from these. Helpers
 * end a failed step by filling the ViewError through Refused, for a bad request, or Failed, for a
 * library error, and the false they return is passed straight up. A view may have written part of
 * |*view| before it fails, so the reply counts only after true. OverviewView builds on
 * RegistryView, and RunNowAction builds on RunsView, relying on the keys and the order these
 * produce.
 */
#include "retention_views.h"

#include <date/date.h>
#include <json/json.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "local_clock_text.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "qumo_snapshot.h"
#include "retention_rules.h"
#include "strict_json.h"
#include "target_kinds.h"

namespace qumo::tool {
namespace {

constexpr char kConfigFile[] = "/etc.defaults/qumoinfo.conf";
constexpr long long kDefaultPolicyLimit = 256;
enum { kConfigValueSize = 64 };

using qumo::common::TargetKind;

// The limit that the module's `set` checks a policy of |kind| against,
// read by the same rule: the snapshot maximum, or the leading number of the
// configuration value (strtoll), 256 without one. The stand-in cannot call
// the module's own reader, so the rule is repeated here on purpose.
long long PolicyLimit(const TargetKind& kind) {
  // A kind without a configuration key has its maximum supplied by a function, and the
  // configuration file is not read for it.
  if (kind.policy_limit_key == nullptr) return kind.snapshot_max();
  char value[kConfigValueSize] = {};
  // A result of zero or less counts as having no value, so an empty entry gets the default just as
  // a missing one does.
  if (NUBCFileGetKeyValue(kConfigFile, kind.policy_limit_key, value,
                          sizeof(value), 0) <= 0) {
    return kDefaultPolicyLimit;
  }
  // strtoll stops at the first character that is not part of the number: "128 max" gives 128, and
  // text without a leading number gives 0, under which any positive sum is over the limit.
  return strtoll(value, nullptr, 10);
}

// Describes a library failure, with the library's last error code and the place it was raised.
// That error state is read here, so call this right after the failing call, before another library
// call can replace it. The result is false in every case, which lets callers write `return
// Failed(...)`.
bool Failed(const std::string& what, ViewError* error) {
  char place[256];
  snprintf(place, sizeof(place), " [0x%04X %s:%d]",
           static_cast<unsigned>(NUBCErrGet()), NUBCErrorGetFile(),
           NUBCErrorGetLine());
  error->usage = false;
  error->message = "cannot " + what + place;
  return false;
}

// The counterpart of Failed for requests that are themselves wrong: |usage| is true and the
// message carries no library error, since none need have occurred.
bool Refused(const std::string& why, ViewError* error) {
  error->usage = true;
  error->message = why;
  return false;
}

// Text that the strict parser rejects comes back as a null value, not as an error, so callers have
// to tell from the value's type whether they got a record.
Json::Value ParseJson(const char* text) {
  Json::Value value;
  if (!qumo::common::ParseStrictJson(text, &value)) return Json::Value();
  return value;
}

// The policy and zone a preview was asked about.
struct PreviewRequest {
  // Set by ReadTarget and not owned here; null until then, so it may be followed only after the
  // request has been read successfully.
  const TargetKind* kind = nullptr;
  std::string name;
  QUMORetentionCounts counts = {};
  std::string posix_tz;  // as given; empty: the appliance's zone
  // Unset means that only the counts are asked about, which is different from type 0: the reply
  // then says nothing about what saving would start.
  std::optional<long long> policy_type;
};

// Requires all six counts. A missing one reads as null, which is no whole number, and is refused
// like a wrong type. The range is not checked here, and after a refusal |counts| may be partly
// filled.
bool ReadCounts(const Json::Value& params, QUMORetentionCounts* counts,
                ViewError* error) {
  // Ties each parameter name to the field it fills, so the loop writes straight into |*counts| and
  // the refusal names the first bad key in this order.
  const struct {
    const char* key;
    long long* count;
  } members[] = {{"recently", &counts->recently}, {"hourly", &counts->hourly},
                 {"daily", &counts->daily},       {"weekly", &counts->weekly},
                 {"monthly", &counts->monthly},   {"yearly", &counts->yearly}};
  for (const auto& member : members) {
    const Json::Value& value = params[member.key];
    // JsonCpp judges by value, not by spelling: 3.0 passes as 3, while 3.5 and "3" are refused.
    if (!value.isInt64()) {
      return Refused(
          std::string("\"") + member.key + "\" must be given as a whole number",
          error);
    }
    *member.count = value.asInt64();
  }
  return true;
}

// The target a view is asked about: "type" and "name".
bool ReadTarget(const Json::Value& params, const TargetKind** kind,
                std::string* name, ViewError* error) {
  // |params| must be an object or null, as JsonCpp allows member lookup on nothing else. A missing
  // member reads as null and so falls under the refusals below.
  const Json::Value& type = params["type"];
  *kind = type.isString() ? qumo::common::TargetKindNamed(type.asString())
                          : nullptr;
  // A type that is no string and one that names no kind end in the same refusal. Past this point
  // |*kind| is not null, which the callers rely on when they dereference it.
  if (*kind == nullptr) {
    return Refused("\"type\" must be " + qumo::common::TargetTypeWords("\""),
                   error);
  }
  if (!params["name"].isString()) {
    return Refused("\"name\" must be a string", error);
  }
  *name = params["name"].asString();
  return true;
}

// The sentence that refuses a zone text, the same wherever a zone is given.
std::string ZoneRefusalSentence(const std::string& why) {
  return "\"posixTz\" must be a zone name of this machine or a POSIX TZ "
         "text: " +
         why;
}

// Whether the zone text |zone| is usable; false with the view's refusal.
bool CheckZone(const std::string& zone, ViewError* error) {
  char why[256] = {};
  // Three outcomes are kept apart: 0 is usable, 1 is the caller's mistake with the reason in
  // |why|, and anything else means that the check itself did not work.
  switch (QUMOZoneCheck(zone.c_str(), why, sizeof(why))) {
    case 0:
      return true;
    case 1:
      return Refused(ZoneRefusalSentence(why), error);
    default:
      return Failed("check the time zone", error);
  }
}

// Fills |request| in steps and stops at the first refusal, so its contents are meaningful only
// after true. The zone is left as given, even when empty; CountingZone later replaces an empty
// one.
bool ReadPreviewRequest(const Json::Value& params, PreviewRequest* request,
                        ViewError* error) {
  if (!ReadTarget(params, &request->kind, &request->name, error) ||
      !ReadCounts(params, &request->counts, error)) {
    return false;
  }
  const Json::Value& posix_tz = params["posixTz"];
  // A missing "posixTz" and an explicit null are treated alike: both become the empty text.
  if (!posix_tz.isNull() && !posix_tz.isString()) {
    return Refused("\"posixTz\" must be a string", error);
  }
  request->posix_tz = posix_tz.isString() ? posix_tz.asString() : "";
  const Json::Value& policy_type = params["policyType"];
  // Absent or null leaves the optional unset, so that PreviewView can tell "no type given" from
  // type 0.
  if (!policy_type.isNull()) {
    if (!policy_type.isInt()) {
      return Refused("\"policyType\" must be a whole number", error);
    }
    request->policy_type = policy_type.asInt();
  }
  return CheckZone(request->posix_tz, error);
}

// The zone a preview counts in: the one given, else the appliance's.
bool CountingZone(const std::string& given, std::string* zone,
                  ViewError* error) {
  *zone = given;
  // A given zone is passed on unchecked, so the caller must have put it through CheckZone, as
  // ReadPreviewRequest does. The other callers pass an empty text to ask for the appliance's zone.
  if (!zone->empty()) return true;
  char own[PATH_MAX];
  if (QUMOApplianceTimeZoneGet(own, sizeof(own)) != 0) {
    return Failed("find the appliance's time zone", error);
  }
  *zone = own;
  char why[256] = {};
  // The request did not supply this zone, so the message is built here with |usage| false: Refused
  // would blame the caller, and Failed would leave out the reason in |why|.
  if (QUMOZoneCheck(own, why, sizeof(why)) != 0) {
    error->usage = false;
    error->message =
        "the appliance's time zone \"" + *zone + "\" cannot be used: " + why;
    return false;
  }
  return true;
}

// The snapshots and runs of the target, read together.
bool ReadTargetState(const TargetKind& kind, const std::string& name,
                     Json::Value* state, ViewError* error) {
  // The library allocates the text and this function owns it after success: it is freed once
  // parsed, since the parsed value does not refer to it.
  char* text = nullptr;
  if (QUMORetentionTargetJsonGet(kind.kind, name.c_str(), &text) != 0) {
    return Failed("read the snapshots and runs of the target", error);
  }
  *state = ParseJson(text);
  free(text);
  return true;
}

// Turns a bit mask into names, in the order of the table. Several rules may hold the same
// snapshot; a mask of 0 gives an empty array, not null.
Json::Value RuleNames(unsigned rules) {
  Json::Value names(Json::arrayValue);
  for (const auto& rule : qumo::common::kRetentionRuleNames) {
    if (rules & rule.bit) names.append(rule.name);
  }
  return names;
}

// "2026-12-24 Thu 13:00 CET".
std::string LocalText(const QUMOLocalTime& local) {
  // Indexed by the weekday with Sunday as 0; the remainder below keeps a weekday of 7 or more
  // inside the table.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
  char text[96];
  snprintf(text, sizeof(text), "%04lld-%02d-%02d %s %02d:%02d %s", local.year,
           local.month, local.day, kDays[local.weekday % 7], local.hour,
           local.minute, local.abbrev);
  return text;
}

// "+05:30" for 19800 seconds east of UTC.
std::string UtcOffsetText(long offset) {
  // The sign is split off first, because dividing a negative offset would put a minus into both
  // fields. For -12600 this gives 210 minutes, printed as "-03:30"; seconds short of a full minute
  // are dropped.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char text[32];
  snprintf(text, sizeof(text), "%c%02ld:%02ld", offset < 0 ? '-' : '+',
           minutes / 60, minutes % 60);
  return text;
}

// The parameters of the zone check that ask for times in the zone.
constexpr const char* kZoneTimeKeys[] = {"time", "from", "to"};

// The local seconds of |text|, "YYYY-MM-DD HH:MM:SS" of the calendar.
std::optional<long long> LocalSecondsOf(const std::string& text) {
  // Static, so that the expression is compiled on the first call only. The form already limits
  // hours to 23 and minutes and seconds to 59, and with at most four digits per part std::stoi
  // cannot overflow.
  static const std::regex form(
      R"((\d{4})-(\d{2})-(\d{2}) ([01]\d|2[0-3]):([0-5]\d):([0-5]\d))");
  std::smatch part;
  if (!std::regex_match(text, part, form)) return std::nullopt;
  const auto number = [&part](size_t i) { return std::stoi(part[i].str()); };
  const date::year_month_day day{date::year{number(1)},
                                 date::month{static_cast<unsigned>(number(2))},
                                 date::day{static_cast<unsigned>(number(3))}};
  // The form lets through days that do not exist, such as 2025-02-30; the calendar check turns
  // these away.
  if (!day.ok()) return std::nullopt;
  const date::local_seconds local =
      date::local_days{day} + std::chrono::hours{number(4)} +
      std::chrono::minutes{number(5)} + std::chrono::seconds{number(6)};
  // Counts from 1970-01-01 00:00:00 on the local clock without applying any zone: "1970-01-02
  // 01:00:00" gives 86400 + 3600 = 90000. QUMOZoneTimeOfLocal turns this into a real time.
  return local.time_since_epoch().count();
}

// The zone check of |zone| (see ZonesView): whether it is usable, and in
// a usable one the offset and local time at "time" (now when not given)
// and the times of the local times "from" (the first second at or after
// it) and "to" (the last second at or before it).
bool ZoneCheckView(const std::string& zone, const Json::Value& params,
                   time_t now, Json::Value* view, ViewError* error) {
  char why[256] = {};
  const int checked = QUMOZoneCheck(zone.c_str(), why, sizeof(why));
  // Only a check that could not be made is an error here. An unusable zone is a valid answer,
  // unlike in CheckZone: the view then holds "usable" false and the reason, and the function
  // returns true.
  if (checked < 0) return Failed("check the time zone", error);
  (*view)["posixTz"] = zone;
  (*view)["usable"] = checked == 0;
  if (checked != 0) {
    (*view)["why"] = ZoneRefusalSentence(why);
    return true;
  }
  bool asks_times = false;
  // Presence is what counts, so a key given as null still asks for times and is refused further
  // down for its type.
  for (const char* key : kZoneTimeKeys) asks_times |= params.isMember(key);
  // An empty text that passes the check has no offset or local time to show, so the reply ends
  // with "posixTz" and "usable".
  if (zone.empty()) {
    if (asks_times) {
      return Refused(
          "\"time\", \"from\" and \"to\" need a zone: an empty "
          "\"posixTz\" names none",
          error);
    }
    return true;
  }
  time_t at = now;
  if (params.isMember("time")) {
    if (!params["time"].isInt64()) {
      return Refused("\"time\" must be a whole number of seconds", error);
    }
    at = static_cast<time_t>(params["time"].asInt64());
  }
  QUMOLocalTime local = {};
  if (QUMOZoneLocalTimes(zone.c_str(), &at, 1, &local) != 0) {
    // The error code tells a time out of range, which the caller can correct, from a real failure.
    // It has to be read before another library call can change it.
    if (NUBCErrGet() == QUMO_ERR_BAD_ARGUMENT) {
      return Refused("\"time\" must lie within the years 1 to 9999", error);
    }
    return Failed("count the time in the zone", error);
  }
  (*view)["offset"] = Json::Int64(local.offset);
  (*view)["utcOffset"] = UtcOffsetText(local.offset);
  (*view)["abbrev"] = local.abbrev;
  // Shown for any of the three keys, so a request with only "from" also gets the current time
  // here; a plain check of the zone gets neither member.
  if (asks_times) {
    (*view)["time"] = Json::Int64(at);
    (*view)["local"] = LocalClockText(local);
  }
  // The number goes to QUMOZoneTimeOfLocal as |last| and picks which end of a range the local time
  // stands for. Each key is optional and handled by itself.
  for (const auto& [key, last] : {std::pair<const char*, int>{"from", 0},
                                  std::pair<const char*, int>{"to", 1}}) {
    if (!params.isMember(key)) continue;
    const Json::Value& text = params[key];
    const std::optional<long long> seconds =
        text.isString() ? LocalSecondsOf(text.asString()) : std::nullopt;
    // Built before the checks because two of them use it: text of the wrong form, and a
    // well-formed time that the library does not accept.
    const std::string refusal = std::string("\"") + key +
                                "\" must be a local time \"YYYY-MM-DD "
                                "HH:MM:SS\" of the years 1 to 9999";
    if (!seconds) return Refused(refusal, error);
    time_t when = 0;
    if (QUMOZoneTimeOfLocal(zone.c_str(), *seconds, last, &when) != 0) {
      if (NUBCErrGet() == QUMO_ERR_BAD_ARGUMENT) return Refused(refusal, error);
      return Failed("count the local time in the zone", error);
    }
    (*view)[key] = Json::Int64(when);
  }
  return true;
}

std::string Snapshots(long long count) {
  return std::to_string(count) + (count == 1 ? " snapshot" : " snapshots");
}

// The sum of the five periodic counts, which `set` checks against the
// limit; large counts saturate rather than wrap.
long long PeriodicSum(const QUMORetentionCounts& counts) {
  // The "recently" count is left out. Hourly 24, daily 7, weekly 4, monthly 12 and yearly 0 add up
  // to 47, whatever "recently" is.
  long long sum = 0;
  for (const long long count : {counts.hourly, counts.daily, counts.weekly,
                                counts.monthly, counts.yearly}) {
    // A wrapped sum could turn negative and slip under the limit; LLONG_MAX stays above any
    // smaller limit, so SaveRefusal still refuses.
    if (__builtin_add_overflow(sum, count, &sum)) return LLONG_MAX;
  }
  return sum;
}

// Why `set` refuses the policy of |request|, in words; empty when it takes
// it.
std::string SaveRefusal(const PreviewRequest& request, long long limit) {
  // The limit itself is allowed: with a limit of 256, a sum of 256 gives the empty text and 257
  // gives the refusal.
  const long long sum = PeriodicSum(request.counts);
  if (sum <= limit) return "";
  return "Saving is refused: the hourly, daily, weekly, monthly and yearly "
         "counts add up to " +
         std::to_string(sum) + ", more than the limit of " +
         std::to_string(limit) + " snapshots of a " + request.kind->noun + ".";
}

// What saving the policy will do, in words.
std::string PreviewSummary(const PreviewRequest& request, size_t count,
                           bool empty_policy, long long kept,
                           long long removed) {
  // The cases run from the most general to the most specific: no snapshots, no policy type, type
  // 0, a policy that keeps nothing, and last an ordinary run. Their order matters, as each
  // sentence assumes that the earlier cases are ruled out. Nothing here knows of a refused save;
  // PreviewView handles that before calling.
  if (count == 0) return "This target has no snapshots.";
  const std::string run = "keeps " + Snapshots(kept) + " and removes " +
                          std::to_string(removed) + ".";
  if (!request.policy_type) {
    return empty_policy ? "This policy keeps no snapshot: a retention run of "
                          "it removes nothing and logs a warning."
                        : "A retention run of this policy " + run;
  }
  if (*request.policy_type == 0) {
    return std::string(
               "Saving removes nothing now: policy type 0 starts no "
               "retention run. ") +
           (empty_policy
                ? "These counts keep no snapshot, so a run of them "
                  "would remove nothing either."
                : "A run of these counts would keep " + Snapshots(kept) +
                      " and remove " + std::to_string(removed) + ".");
  }
  if (empty_policy) {
    return "Saving starts a retention run that removes nothing: this policy "
           "keeps no snapshot, and the run logs a warning.";
  }
  return "Saving starts a retention run that " + run;
}

// |run| as the run records hold it, with its "local" time in |zone|: the
// appliance's, in which the log tells of the run too.
bool RunWithLocalTime(const Json::Value& run, const std::string& zone,
                      Json::Value* shown, ViewError* error) {
  *shown = run;
  // A record without a "time" reads as 0, the start of 1970, as JsonCpp converts null to 0.
  const time_t when = static_cast<time_t>(run["time"].asInt64());
  QUMOLocalTime local = {};
  if (QUMOZoneLocalTimes(zone.c_str(), &when, 1, &local) != 0) {
    return Failed("count the time of a run in the zone", error);
  }
  (*shown)["local"] = LocalText(local);
  return true;
}

// The two functions a run needs to list and to delete the snapshots of one kind. They belong
// together: mixing kinds would list one sort of target and delete from another.
struct RunCallbacks {
  QUMORETENTIONTargetGetFunc get;
  QUMORETENTIONTargetDeleteFunc del;
};

RunCallbacks CallbacksOf(int kind) {
  switch (kind) {
    case QUMO_TARGET_LUN:
      return {QUMORETAINERiSCSIRetentionTargetGet,
              QUMORETAINERiSCSIRetentionTargetDelete};
    case QUMO_TARGET_VOLUME:
      return {QUMORETAINERVolumeRetentionTargetGet,
              QUMORETAINERVolumeRetentionTargetDelete};
    // Every kind other than LUN and volume gets the share functions, so a new kind needs its own
    // case above.
    default:
      return {QUMORETAINERShareRetentionTargetGet,
              QUMORETAINERShareRetentionTargetDelete};
  }
}

// Whether |name| is a registered target of |kind|; false with the error
// when it is not or the registry cannot be read.
bool IsRegistered(const TargetKind& kind, const std::string& name,
                  ViewError* error) {
  // The callback is a plain C function pointer, so the lambda cannot capture; what it needs
  // travels through the context pointer instead.
  struct Search {
    const std::string* name;
    bool found;
  } search = {&name, false};
  if (QUMOTargetList(
          kind.kind,
          [](const char* listed, void* context) {
            auto* s = static_cast<Search*>(context);
            // The match is exact, including case. The listing goes on after a hit, so the flag is
            // only ever set, never cleared.
            if (*s->name == listed) s->found = true;
          },
          &search) < 0) {
    return Failed("list the registered targets", error);
  }
  if (!search.found) {
    return Refused(
        "no " + std::string(kind.noun) + " \"" + name + "\" is registered",
        error);
  }
  return true;
}

}  // namespace

// Runs the policy stored for the target, not one given by the caller, and hands back the library's
// result, where RunNowAction takes 0 as success. Whether the target is registered is not checked
// here.
int RunStoredPolicy(const TargetKind& kind, const std::string& name) {
  const RunCallbacks callbacks = CallbacksOf(kind.kind);
  return QUMORETENTIONRunPolicy(kind.prefix, name.c_str(), callbacks.get,
                                callbacks.del, 0);
}

// Runs the stored policy of a target and replies with the run's record. The name must be
// registered before anything is started; afterwards RunsView reads the history again, and its
// first entry is taken because that view lists the newest run first. With no recorded run, "run"
// is null.
bool RunNowAction(const Json::Value& params, Json::Value* view,
                  ViewError* error) {
  const TargetKind* kind = nullptr;
  std::string name;
  if (!ReadTarget(params, &kind, &name, error) ||
      !IsRegistered(*kind, name, error)) {
    return false;
  }
  if (RunStoredPolicy(*kind, name) != 0) {
    return Failed("run the retention policy", error);
  }
  Json::Value runs;
  // The run is over by now, so a failure from here on does not mean that no snapshot was removed.
  if (!RunsView(params, &runs, error)) return false;
  *view = Json::Value(Json::objectValue);
  (*view)["type"] = kind->type;
  (*view)["name"] = name;
  (*view)["run"] = runs["runs"].empty() ? Json::Value() : runs["runs"][0];
  return true;
}

namespace {

// The stored record of |prefix| |name| read by |get| (the policy's or the
// zone's), parsed; null when none is stored.
bool StoredRecord(int (*get)(const char*, char**), const char* prefix,
                  const std::string& name, Json::Value* record,
                  ViewError* error) {
  // The record is addressed by a small JSON object holding the prefix and the name; building it
  // with JsonCpp escapes quotes and backslashes in the name.
  Json::Value id(Json::objectValue);
  id["prefix"] = prefix;
  id["name"] = name;
  Json::StreamWriterBuilder writer;
  // An empty indentation makes JsonCpp write the object on a single line.
  writer["indentation"] = "";
  char* text = nullptr;
  // The temporary string lives until the end of this statement, so its c_str() stays valid for the
  // whole call, but not beyond it.
  const int read = get(Json::writeString(writer, id).c_str(), &text);
  if (read < 0) return Failed("read the stored records of " + name, error);
  *record = Json::Value();
  // Negative results have returned above; 0 means a record was read, and a positive result leaves
  // |*record| null.
  if (read == 0) {
    *record = ParseJson(text);
    free(text);
  }
  return true;
}

}  // namespace

// Gathers one entry for each registered target, plus the appliance's zone and the next full hour.
// A failure on a single target fails the whole view, and |*view| is written only at the end.
bool OverviewView(Json::Value* view, ViewError* error) {
  std::string zone;
  if (!CountingZone("", &zone, error)) return false;
  Json::Value registry;
  if (!RegistryView(&registry, error)) return false;
  Json::Value targets(Json::arrayValue);
  for (const TargetKind& kind : qumo::common::kTargetKinds) {
    for (const Json::Value& listed : registry[kind.type]["targets"]) {
      const std::string name = listed.asString();
      Json::Value policy;
      Json::Value zone_record;
      Json::Value state;
      if (!StoredRecord(QUMORETENTIONJsonGetPolicyInfo, kind.prefix, name,
                        &policy, error) ||
          !StoredRecord(QUMORETENTIONJsonGetPolicyTimezone, kind.prefix, name,
                        &zone_record, error) ||
          !ReadTargetState(kind, name, &state, error)) {
        return false;
      }
      Json::Value entry(Json::objectValue);
      entry["type"] = kind.type;
      entry["name"] = name;
      // Taken from the registry view, so the configuration is read once per kind and not again for
      // each target.
      entry["limit"] = registry[kind.type]["limit"];
      entry["snapshots"] = Json::Int64(state["snapshots"].size());
      // This and "policy" must be set before "policyType" is looked up below: JsonCpp's lookup on
      // a non-const null value turns it into an empty object, after which a missing policy would
      // look like a stored one.
      entry["policyStored"] = !policy.isNull();
      entry["policy"] = policy.isObject() ? policy : Json::Value();
      const Json::Value& posix_tz = zone_record["posixTz"];
      entry["posixTz"] = zone_record.isObject() && posix_tz.isString()
                             ? posix_tz
                             : Json::Value();
      const Json::Value& type = policy["policyType"];
      // Only a stored policy with a nonzero type counts as scheduled; a missing type or one that
      // is no whole number does not.
      entry["scheduled"] =
          policy.isObject() && type.isInt64() && type.asInt64() != 0;
      const Json::Value& runs = state["runs"];
      entry["lastRun"] = Json::Value();
      // The state holds its runs oldest first, so the last element is the latest. Without runs,
      // the null set above stays.
      if (!runs.empty() && !RunWithLocalTime(runs[runs.size() - 1], zone,
                                             &entry["lastRun"], error)) {
        return false;
      }
      // The names of what it removed are the run history's, not the
      // overview's: a run may have removed thousands.
      if (entry["lastRun"].isObject()) {
        entry["lastRun"].removeMember("removed_snapshots");
      }
      targets.append(entry);
    }
  }
  const time_t now = time(nullptr);
  // Rounds up to the next multiple of 3600 seconds, strictly after now: 7199 gives 7200, while
  // 7200 gives 10800.
  const time_t next_hour = (now / 3600 + 1) * 3600;
  QUMOLocalTime local = {};
  if (QUMOZoneLocalTimes(zone.c_str(), &next_hour, 1, &local) != 0) {
    return Failed("count the next hour in the zone", error);
  }
  *view = Json::Value(Json::objectValue);
  (*view)["timeZone"] = zone;
  (*view)["time"] = Json::Int64(now);
  (*view)["nextRun"] = LocalText(local);
  (*view)["targets"] = targets;
  return true;
}

// Lists the registered names and the policy limit under each kind's type, next to the appliance's
// zone. OverviewView reads "limit" and "targets" from here, so renaming these keys has to be done
// in both places.
bool RegistryView(Json::Value* view, ViewError* error) {
  *view = Json::Value(Json::objectValue);
  for (const TargetKind& kind : qumo::common::kTargetKinds) {
    Json::Value targets(Json::arrayValue);
    if (QUMOTargetList(
            kind.kind,
            [](const char* name, void* context) {
              static_cast<Json::Value*>(context)->append(name);
            },
            &targets) < 0) {
      return Failed(
          std::string("list the registered targets of kind ") + kind.type,
          error);
    }
    Json::Value& entry = (*view)[kind.type];
    entry["limit"] = Json::Int64(PolicyLimit(kind));
    entry["targets"] = targets;
  }
  char zone[PATH_MAX];
  if (QUMOApplianceTimeZoneGet(zone, sizeof(zone)) != 0) {
    return Failed("find the appliance's time zone", error);
  }
  (*view)["timeZone"] = zone;
  return true;
}

// Shows what a policy would do without running or saving anything. The keep plan is computed for
// the given counts and zone, then turned into one entry per snapshot, the totals and a sentence
// about saving.
bool PreviewView(const Json::Value& params, Json::Value* view,
                 ViewError* error) {
  PreviewRequest request;
  std::string zone;
  Json::Value state;
  // The order matters: the zone comes from the request just read, and |request.kind| may be
  // dereferenced only once the request was accepted.
  if (!ReadPreviewRequest(params, &request, error) ||
      !CountingZone(request.posix_tz, &zone, error) ||
      !ReadTargetState(*request.kind, request.name, &state, error)) {
    return false;
  }
  const Json::Value& snapshots = state["snapshots"];
  // |times|, |rules|, |local| and the JSON snapshots run in parallel: index i means the same
  // snapshot in all four, so none of them may be sorted or filtered alone.
  std::vector<time_t> times;
  for (const Json::Value& snapshot : snapshots) {
    times.push_back(static_cast<time_t>(snapshot["time"].asInt64()));
  }
  std::vector<unsigned> rules(times.size(), 0);
  const int planned = QUMORetentionPlanKeep(
      times.data(), times.size(), &request.counts, zone.c_str(), rules.data());
  std::vector<QUMOLocalTime> local(times.size());
  if (planned < 0 || QUMOZoneLocalTimes(zone.c_str(), times.data(),
                                        times.size(), local.data()) != 0) {
    return Failed("choose the snapshots to keep", error);
  }
  // A policy that keeps nothing is never applied: a run removes nothing.
  const bool empty_policy = planned == 1;
  Json::Value list(Json::arrayValue);
  long long kept = 0;
  for (Json::ArrayIndex i = 0; i < snapshots.size(); ++i) {
    // An empty policy shows every snapshot as kept although no rule holds it. Otherwise a snapshot
    // stays if at least one rule bit is set: with five snapshots and bits on three of them, 3 are
    // kept and 2 removed.
    const bool keeps = empty_policy || rules[i] != 0;
    Json::Value entry(Json::objectValue);
    entry["name"] = snapshots[i]["name"];
    entry["time"] = snapshots[i]["time"];
    entry["local"] = LocalText(local[i]);
    entry["state"] = keeps ? "kept" : "removed";
    entry["rules"] = RuleNames(rules[i]);
    if (keeps) ++kept;
    list.append(entry);
  }
  const long long removed = static_cast<long long>(snapshots.size()) - kept;
  *view = Json::Value(Json::objectValue);
  (*view)["type"] = request.kind->type;
  (*view)["name"] = request.name;
  (*view)["posixTz"] = request.posix_tz;
  (*view)["zone"] = zone;
  (*view)["policyType"] = request.policy_type
                              ? Json::Value(Json::Int64(*request.policy_type))
                              : Json::Value();
  (*view)["emptyPolicy"] = empty_policy;
  (*view)["kept"] = Json::Int64(kept);
  (*view)["removed"] = Json::Int64(removed);
  const long long limit = PolicyLimit(*request.kind);
  // Worked out even when no policy type is given, so "saveRefused" can be filled then too; the
  // summary speaks of the refusal only when there is a type, that is, when a save is being asked
  // about.
  const std::string refusal = SaveRefusal(request, limit);
  (*view)["limit"] = Json::Int64(limit);
  (*view)["sum"] = Json::Int64(PeriodicSum(request.counts));
  (*view)["policyStored"] = state["policyStored"];
  (*view)["saveRefused"] = refusal.empty() ? Json::Value() : refusal;
  if (request.policy_type) {
    // A run follows a save only if the type is nonzero and the save is accepted. Otherwise
    // "saveRemoves" is 0, even though "removed" still tells what a run of these counts would do.
    const bool runs = *request.policy_type != 0 && refusal.empty();
    (*view)["saveStartsRun"] = runs;
    (*view)["saveRemoves"] = Json::Int64(runs ? removed : 0);
  } else {
    (*view)["saveStartsRun"] = Json::Value();
    (*view)["saveRemoves"] = Json::Value();
  }
  (*view)["summary"] =
      request.policy_type && !refusal.empty()
          ? refusal + " Nothing is sent and nothing is removed."
          : PreviewSummary(request, snapshots.size(), empty_policy, kept,
                           removed);
  (*view)["snapshots"] = list;
  const Json::Value& runs = state["runs"];
  (*view)["lastRun"] = Json::Value();
  std::string own;
  if (!runs.empty()) {
    // The zone is fetched anew because |zone| may be the one given in the request, while past runs
    // are shown in the appliance's own.
    return CountingZone("", &own, error) &&
           RunWithLocalTime(runs[runs.size() - 1], own, &(*view)["lastRun"],
                            error);
  }
  return true;
}

// Lists the recorded runs of a target, newest first, with local times in the appliance's zone.
// RunNowAction depends on this order.
bool RunsView(const Json::Value& params, Json::Value* view, ViewError* error) {
  const TargetKind* kind = nullptr;
  std::string name;
  Json::Value state;
  std::string zone;
  if (!ReadTarget(params, &kind, &name, error) ||
      !CountingZone("", &zone, error) ||
      !ReadTargetState(*kind, name, &state, error)) {
    return false;
  }
  Json::Value runs(Json::arrayValue);
  const Json::Value& oldest_first = state["runs"];
  // The index is unsigned, so it counts from the size down to 1 and is used as i - 1; a test for i
  // >= 0 would never end the loop. Three runs are visited as 2, 1, 0.
  for (Json::ArrayIndex i = oldest_first.size(); i > 0; --i) {
    // append returns a reference to the new element, which is then filled in place.
    if (!RunWithLocalTime(oldest_first[i - 1], zone,
                          &runs.append(Json::Value()), error)) {
      return false;
    }
  }
  *view = Json::Value(Json::objectValue);
  (*view)["type"] = kind->type;
  (*view)["name"] = name;
  (*view)["zone"] = zone;
  (*view)["runs"] = runs;
  return true;
}

// Works in two ways: with a "posixTz" it checks that one zone, and without it lists the zones of
// the machine. The clock is read once, so the offsets and the "time" in the list belong to the
// same moment.
bool ZonesView(const Json::Value& params, Json::Value* view, ViewError* error) {
  const time_t now = time(nullptr);
  const Json::Value& posix_tz = params["posixTz"];
  *view = Json::Value(Json::objectValue);
  if (!posix_tz.isNull()) {
    if (!posix_tz.isString()) {
      return Refused("\"posixTz\" must be a string", error);
    }
    return ZoneCheckView(posix_tz.asString(), params, now, view, error);
  }
  // Without a zone these times could not be interpreted, so they are refused here instead of being
  // silently ignored.
  for (const char* key : kZoneTimeKeys) {
    if (params.isMember(key)) {
      return Refused(std::string("\"") + key + "\" needs a \"posixTz\"", error);
    }
  }
  Json::Value zones(Json::arrayValue);
  if (QUMOZonesList(
          now,
          [](const char* name, const char* posix, long offset,
             const char* abbrev, void* context) {
            Json::Value entry(Json::objectValue);
            entry["name"] = name;
            entry["offset"] = Json::Int64(offset);
            entry["utcOffset"] = UtcOffsetText(offset);
            entry["abbrev"] = abbrev;
            // The member is left out, not set to null, for a zone that comes without a POSIX text.
            if (posix != nullptr) entry["posixTz"] = posix;
            static_cast<Json::Value*>(context)->append(entry);
          },
          &zones) < 0) {
    return Failed("list the machine's time zones", error);
  }
  (*view)["time"] = Json::Int64(now);
  (*view)["zones"] = zones;
  return true;
}

}  // namespace qumo::tool
