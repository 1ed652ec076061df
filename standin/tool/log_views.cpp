/*
 * Answers the histogram request with the log's records counted per time bucket and level.
 * HistogramView checks the bucket count and the levels, settles the period from the parameters or
 * the log's own span, and derives a bucket width from it. The library then fills one flat array of
 * counts and one of local times, which the last loop joins into JSON by index. A failure leaves
 * through Refused for bad parameters or Failed for library errors, both of which fill the
 * ViewError and return false; the view is then left as it was.
 */
#include "log_views.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "local_clock_text.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"

namespace qumo::tool {
namespace {

constexpr long long kDefaultBuckets = 50;
constexpr long long kMostBuckets = 1000;
// The times the view counts: those of the years 1 to 9999, in which every
// zone can give their local times.
constexpr long long kFirstTime = -62135596800;
// 9999-12-31 23:59:59 UTC less 14 hours, so that a zone 14 hours ahead of UTC still shows a time
// of the year 9999.
constexpr long long kLastTime = 253402300799 - 14 * 3600;
constexpr char kUtc[] = "UTC0";

// Returns false so that a caller can report and leave in one statement. The usage flag marks the
// request itself as wrong.
bool Refused(const std::string& why, ViewError* error) {
  error->usage = true;
  error->message = why;
  return false;
}

bool Failed(const std::string& what, ViewError* error) {
  // The error state must still be that of the failed call, so nothing else may call the library in
  // between.
  char place[256];
  snprintf(place, sizeof(place), " [0x%04X %s:%d]",
           static_cast<unsigned>(NUBCErrGet()), NUBCErrorGetFile(),
           NUBCErrorGetLine());
  error->usage = false;
  error->message = "cannot " + what + place;
  return false;
}

// A whole number parameter within [low, high]; absent leaves |*value|.
bool ReadWhole(const Json::Value& params, const char* key, long long low,
               long long high, long long* value, ViewError* error) {
  // The const lookup gives null for a missing key, so an absent parameter and an explicit null
  // count alike.
  const Json::Value& given = params[key];
  if (given.isNull()) return true;
  // The type is tested first, since asInt64 throws on values it cannot convert.
  if (!given.isInt64() || given.asInt64() < low || given.asInt64() > high) {
    return Refused(std::string("\"") + key + "\" must be a whole number from " +
                       std::to_string(low) + " to " + std::to_string(high),
                   error);
  }
  *value = given.asInt64();
  return true;
}

// The levels of "loglevel" as bits (1 << LEVEL): "1,3", or one number.
bool ReadLevels(const Json::Value& params, unsigned* levels, ViewError* error) {
  const Json::Value& given = params["loglevel"];
  *levels = 0b1110;
  if (given.isNull()) return true;
  const std::string refusal =
      "\"loglevel\" must name levels 1, 2 and 3 separated by commas, such "
      "as \"1,3\"";
  std::string text;
  if (given.isInt()) {
    text = std::to_string(given.asInt());
  } else if (given.isString()) {
    text = given.asString();
  } else {
    return Refused(refusal, error);
  }
  *levels = 0;
  size_t start = 0;
  // The <= lets an empty last part through the loop to be refused: "" and "1," both fail, as does
  // "1, 3" for its space. "1,3" gives the bits 0b1010, and a repeated level changes nothing.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string part = text.substr(start, comma - start);
    if (part != "1" && part != "2" && part != "3") {
      return Refused(refusal, error);
    }
    *levels |= 1u << (part[0] - '0');
    start = comma + 1;
  }
  return true;
}

Json::Value LevelList(unsigned levels) {
  Json::Value list(Json::arrayValue);
  for (int level = 1; level <= 3; ++level) {
    if (levels & (1u << level)) list.append(level);
  }
  return list;
}

// The appliance's zone as the log's times are shown in it: one its zone
// reader cannot take is counted as UTC, as the C library counts it.
bool ShownZone(std::string* zone, ViewError* error) {
  char own[4096];
  if (QUMOApplianceTimeZoneGet(own, sizeof(own)) != 0) {
    return Failed("find the appliance's time zone", error);
  }
  // The reason a zone is refused is dropped; the answer shows it only by naming UTC0.
  char why[256] = {};
  *zone =
      own[0] != '\0' && QUMOZoneCheck(own, why, sizeof(why)) == 0 ? own : kUtc;
  return true;
}

// The answer for an empty log asked about no period: no buckets.
void EmptyHistogram(unsigned levels, Json::Value* view) {
  *view = Json::Value(Json::objectValue);
  (*view)["from"] = Json::Value();
  (*view)["to"] = Json::Value();
  (*view)["width"] = Json::Value();
  (*view)["levels"] = LevelList(levels);
  (*view)["buckets"] = Json::Value(Json::arrayValue);
}

}  // namespace

bool HistogramView(const Json::Value& params, Json::Value* view,
                   ViewError* error) {
  long long buckets = kDefaultBuckets;
  unsigned levels = 0;
  if (!ReadWhole(params, "buckets", 1, kMostBuckets, &buckets, error) ||
      !ReadLevels(params, &levels, error)) {
    return false;
  }
  const bool has_from = !params["from"].isNull();
  const bool has_to = !params["to"].isNull();
  long long from = 0;
  long long to = 0;
  if (!has_from || !has_to) {
    const int span = QUMOLogTimeSpan(QUMO_LOG_KIND_DR, &from, &to);
    if (span < 0) return Failed("read the time span of the log", error);
    if (span == 1) {
      if (!has_from && !has_to) {
        EmptyHistogram(levels, view);
        return true;
      }
      // An empty log with one bound given: these reversed ends make the check below shrink the
      // period to the second of that bound.
      from = kLastTime;
      to = kFirstTime;
    }
    // Records outside the years the view counts are left out of its span.
    from = std::max(from, kFirstTime);
    to = std::min(to, kLastTime);
  }
  // A bound that was not given keeps the value taken from the log.
  if (!ReadWhole(params, "from", kFirstTime, kLastTime, &from, error) ||
      !ReadWhole(params, "to", kFirstTime, kLastTime, &to, error)) {
    return false;
  }
  if (from > to) {
    if (has_from && has_to) {
      return Refused("\"from\" must not be later than \"to\"", error);
    }
    // The one bound given lies past the records: the period is its second.
    if (has_from) {
      to = from;
    } else {
      from = to;
    }
  }
  // Both ends count, hence the + 1. Width and count are rounded up: 0 to 99 in at most 30 buckets
  // gives span 100, width 4 and 25 buckets. The count never exceeds the buckets asked for.
  const long long span = to - from + 1;
  const long long width = (span + buckets - 1) / buckets;
  const long long count = (span + width - 1) / width;
  // Three counts per bucket, for levels 1, 2 and 3 in that order.
  std::vector<long long> counts(3 * count);
  if (QUMOLogCountByTime(QUMO_LOG_KIND_DR, from, to, width, levels,
                         counts.data()) != 0) {
    return Failed("count the records of the log", error);
  }
  std::string zone;
  std::vector<time_t> edges;
  // Two edges per bucket, the last one cut at the period's end: 0 to 9 with width 3 gives 0-2,
  // 3-5, 6-8 and 9-9.
  for (long long i = 0; i < count; ++i) {
    edges.push_back(static_cast<time_t>(from + i * width));
    edges.push_back(
        static_cast<time_t>(i + 1 == count ? to : from + (i + 1) * width - 1));
  }
  std::vector<QUMOLocalTime> local(edges.size());
  if (!ShownZone(&zone, error)) return false;
  if (QUMOZoneLocalTimes(zone.c_str(), edges.data(), edges.size(),
                         local.data()) != 0) {
    return Failed("count the local times of the buckets", error);
  }
  Json::Value list(Json::arrayValue);
  for (long long i = 0; i < count; ++i) {
    Json::Value& bucket = list.append(Json::Value(Json::objectValue));
    // The casts choose Json::Value's 64-bit constructor, where a bare time_t or long long can be
    // ambiguous.
    bucket["from"] = Json::Int64(edges[2 * i]);
    bucket["to"] = Json::Int64(edges[2 * i + 1]);
    bucket["fromLocal"] = LocalClockText(local[2 * i]);
    bucket["toLocal"] = LocalClockText(local[2 * i + 1]);
    bucket["info"] = Json::Int64(counts[3 * i]);
    bucket["warn"] = Json::Int64(counts[3 * i + 1]);
    bucket["error"] = Json::Int64(counts[3 * i + 2]);
  }
  *view = Json::Value(Json::objectValue);
  (*view)["from"] = Json::Int64(from);
  (*view)["to"] = Json::Int64(to);
  (*view)["width"] = Json::Int64(width);
  (*view)["zone"] = zone;
  (*view)["levels"] = LevelList(levels);
  (*view)["buckets"] = list;
  return true;
}

}  // namespace qumo::tool
