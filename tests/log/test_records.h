// Log records for tests: as the reader's JSON objects, to compare with, and
// as record lists made from such objects, for the writers.
#ifndef QUMO_TESTS_LOG_TEST_RECORDS_H_
#define QUMO_TESTS_LOG_TEST_RECORDS_H_

#include <json/value.h>
#include <string.h>

#include <string>
#include <vector>

#include "log/log_record.h"
#include "log/log_text.h"

namespace dr {

inline Json::Value Record(const std::string& level, const std::string& time,
                          const std::string& user, const std::string& event) {
  Json::Value record(Json::objectValue);
  record["time"] = time;
  record["user"] = user;
  record["event"] = event;
  record["log_type"] = "drlog";
  record["level"] = level;
  return record;
}

// |bytes| as the text of a dumped log.
inline LogText TextOf(const std::string& bytes) {
  LogText text(bytes.size() + 1);
  if (!bytes.empty()) memcpy(text.data(), bytes.data(), bytes.size());
  text.set_length(bytes.size());
  return text;
}

// A record list holding |records| (objects as Record makes them), in that
// order, with texts of any bytes but zero.
inline LogRecords RecordsOf(const std::vector<Json::Value>& records) {
  std::string bytes;
  for (const Json::Value& record : records) {
    for (const char* member : {"time", "user", "event"}) {
      bytes += record[member].asString();
      bytes += '\0';
    }
  }
  LogRecords list;
  list.Start(TextOf(bytes), records.size(), records.size());
  const char* text = list.text();
  for (const Json::Value& record : records) {
    const char* time = text;
    const char* user = time + strlen(time) + 1;
    const char* event = user + strlen(user) + 1;
    text = event + strlen(event) + 1;
    const std::string level = record["level"].asString();
    list.Add({{},
              time,
              user,
              event,
              level == "err"    ? LogLevel::kError
              : level == "warn" ? LogLevel::kWarn
                                : LogLevel::kInfo});
  }
  return list;
}

// The JSON objects of |records|, in their order.
inline Json::Value JsonOf(const LogRecords& records) {
  Json::Value list(Json::arrayValue);
  for (size_t i = 0; i < records.size(); ++i) {
    list.append(LogRecordJson(records.InOrder(i)));
  }
  return list;
}

}  // namespace dr

#endif  // QUMO_TESTS_LOG_TEST_RECORDS_H_
