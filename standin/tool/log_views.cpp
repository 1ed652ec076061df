#include "log_views.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"

namespace qumo::tool {
namespace {

constexpr long long kDefaultBuckets = 50;
constexpr long long kMostBuckets = 1000;
// The times a record of the log store can have.
constexpr long long kTimeLimit = 1LL << 39;

bool Refused(const std::string& why, ViewError* error) {
  error->usage = true;
  error->message = why;
  return false;
}

bool Failed(const std::string& what, ViewError* error) {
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
  const Json::Value& given = params[key];
  if (given.isNull()) return true;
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
      from = kTimeLimit - 1;
      to = -kTimeLimit;
    }
  }
  if (!ReadWhole(params, "from", -kTimeLimit, kTimeLimit - 1, &from, error) ||
      !ReadWhole(params, "to", -kTimeLimit, kTimeLimit - 1, &to, error)) {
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
  const long long span = to - from + 1;
  const long long width = (span + buckets - 1) / buckets;
  const long long count = (span + width - 1) / width;
  std::vector<long long> counts(3 * count);
  if (QUMOLogCountByTime(QUMO_LOG_KIND_DR, from, to, width, levels,
                         counts.data()) != 0) {
    return Failed("count the records of the log", error);
  }
  Json::Value list(Json::arrayValue);
  for (long long i = 0; i < count; ++i) {
    Json::Value& bucket = list.append(Json::Value(Json::objectValue));
    const long long start = from + i * width;
    bucket["from"] = Json::Int64(start);
    bucket["to"] = Json::Int64(i + 1 == count ? to : start + width - 1);
    bucket["info"] = Json::Int64(counts[3 * i]);
    bucket["warn"] = Json::Int64(counts[3 * i + 1]);
    bucket["error"] = Json::Int64(counts[3 * i + 2]);
  }
  *view = Json::Value(Json::objectValue);
  (*view)["from"] = Json::Int64(from);
  (*view)["to"] = Json::Int64(to);
  (*view)["width"] = Json::Int64(width);
  (*view)["levels"] = LevelList(levels);
  (*view)["buckets"] = list;
  return true;
}

}  // namespace qumo::tool
