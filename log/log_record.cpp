#include "log/log_record.h"

#include <endian.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace dr {

namespace {

constexpr char kLogTypeText[] = "drlog";

// The next field of a line: tabs before it are skipped, the tab that ends
// it becomes a terminator and |*rest| goes on right after that tab (or
// stays on the line's end). Null, with |*rest| on the end, when no field is
// left. Fields are short, so a plain loop beats the library's set scan.
char* TakeField(char** rest) {
  char* start = *rest;
  while (*start == '\t') ++start;
  if (*start == '\0') {
    *rest = start;
    return nullptr;
  }
  char* end = start + 1;
  while (*end != '\t' && *end != '\0') ++end;
  if (*end == '\t') *end++ = '\0';
  *rest = end;
  return start;
}

}  // namespace

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "err";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kInfo:
      break;
  }
  return "info";
}

LogLevel LogLevelOfCode(const char* code) {
  // The log store writes a single digit, which needs no call.
  const long value = code[0] >= '0' && code[0] <= '9' && code[1] == '\0'
                         ? code[0] - '0'
                         : strtol(code, nullptr, 10);
  if (value == 3) return LogLevel::kError;
  if (value == 2) return LogLevel::kWarn;
  return LogLevel::kInfo;
}

SortHead SortHeadOf(std::string_view key) {
  unsigned char padded[sizeof(SortHead::words)] = {};
  // An empty key may have no text at all, which memcpy must not be given.
  if (!key.empty()) {
    memcpy(padded, key.data(), std::min(key.size(), sizeof(padded)));
  }
  SortHead head;
  for (size_t word = 0; word < 2; ++word) {
    uint64_t raw;
    memcpy(&raw, padded + 8 * word, sizeof(raw));
    head.words[word] = be64toh(raw);
  }
  return head;
}

RecordMember RecordMemberNamed(std::string_view name) {
  if (name == "time") return RecordMember::kTime;
  if (name == "user") return RecordMember::kUser;
  if (name == "event") return RecordMember::kEvent;
  if (name == "level") return RecordMember::kLevel;
  if (name == "log_type") return RecordMember::kLogType;
  return RecordMember::kNone;
}

const char* MemberText(const LogRecordView& record, RecordMember member) {
  switch (member) {
    case RecordMember::kTime:
      return record.time;
    case RecordMember::kUser:
      return record.user;
    case RecordMember::kEvent:
      return record.event;
    case RecordMember::kLevel:
      return LogLevelName(record.level);
    case RecordMember::kLogType:
      return kLogTypeText;
    case RecordMember::kNone:
      break;
  }
  return "";
}

// The member names and the constant texts are static strings, which the
// object and its copies point to instead of copying.
Json::Value LogRecordJson(const LogRecordView& record) {
  Json::Value json(Json::objectValue);
  json[Json::StaticString("time")] = record.time;
  json[Json::StaticString("user")] = record.user;
  json[Json::StaticString("event")] = record.event;
  json[Json::StaticString("log_type")] = Json::StaticString(kLogTypeText);
  json[Json::StaticString("level")] =
      Json::StaticString(LogLevelName(record.level));
  return json;
}

void LogRecords::Start(LogText text, size_t capacity, size_t ready) {
  text_ = std::move(text);
  views_ = Views(capacity, std::min(ready, capacity));
  order_ = Order();
}

bool SplitLogLine(char* line, LogLineFields* fields) {
  char* field[5];
  char* rest = line;
  for (char*& taken : field) {
    taken = TakeField(&rest);
    if (taken == nullptr) return false;
  }
  *fields = {field[0], field[2], field[4], rest};
  return true;
}

}  // namespace dr
