// A log record as the reader builds it, for tests to compare with.
#ifndef QUMO_TESTS_LOG_LOG_RECORD_H_
#define QUMO_TESTS_LOG_LOG_RECORD_H_

#include <json/value.h>

#include <string>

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

#endif  // QUMO_TESTS_LOG_LOG_RECORD_H_
