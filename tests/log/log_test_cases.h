// The cases that the log's unit tests on the fake platform and its tests
// through the host program on the stand-in share: the times and users of
// the query fixture, the mistyped parameters and the golden CSV document.
#ifndef QUMO_TESTS_LOG_LOG_TEST_CASES_H_
#define QUMO_TESTS_LOG_LOG_TEST_CASES_H_

#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

namespace dr {

constexpr time_t kJan2024 = 1704067200;      // 2024-01-01 00:00:00 UTC
constexpr time_t kJan2040 = 2208988800;      // past the 32-bit time_t range
constexpr time_t kRequestTime = 1718454645;  // 2024-06-15 12:30:45 UTC

inline time_t Hour(int i) { return kJan2024 + 3600 * i; }

inline std::string UserName(int i) {
  char name[16];
  snprintf(name, sizeof(name), "user%02d", i);
  return name;
}

// Records i to j of the query fixture, in that order (j may be below i).
inline std::vector<int> Span(int i, int j) {
  std::vector<int> indices;
  for (int k = i; i <= j ? k <= j : k >= j; k += i <= j ? 1 : -1) {
    indices.push_back(k);
  }
  return indices;
}

inline std::vector<std::string> UserNames(const std::vector<int>& indices) {
  std::vector<std::string> names;
  for (int i : indices) names.push_back(UserName(i));
  return names;
}

// A parameter of "list" or "export" that the method cannot read: its name
// and its value as JSON text, which the host types the same way.
struct MistypedCase {
  const char* method;
  const char* param;
  const char* json;
};

inline const MistypedCase kMistypedCases[] = {
    {"list", "offset", "\"5\""},
    {"list", "offset", "1.5"},
    {"list", "offset", "99999999999"},
    {"list", "offset", "-2147483649"},
    {"list", "offset", "[1]"},
    {"list", "limit", "2147483648"},
    {"list", "limit", "true"},
    {"list", "limit", "{}"},
    {"list", "datefrom", "\"yesterday\""},
    {"list", "datefrom", "1e30"},
    {"list", "datefrom", "false"},
    {"list", "dateto", "[1704067200]"},
    {"list", "dateto", "1.5"},
    {"list", "dateto", "18446744073709551615"},
    {"list", "keyword", "[\"user07\"]"},
    {"list", "loglevel", "{\"level\":3}"},
    {"list", "sort_by", "[]"},
    {"list", "sort_dir", "{}"},
    {"export", "datefrom", "\"1\""},
    {"export", "dateto", "1e30"},
    {"export", "keyword", "[]"},
    {"export", "loglevel", "{}"},
    {"export", "title", "{}"},
    {"export", "filename", "[\"drlog\"]"},
    {"export", "exporttype", "{\"csv\":1}"},
};

inline std::string CaseName(const MistypedCase& c) {
  return std::string(c.method) + " " + c.param + "=" + c.json;
}

// The CSV document of the export fixture: three records appended out of
// time order, alice at hour 0 (information), bob at hour 2 (error) and
// carol at hour 1 (warning).
inline constexpr char kCsvDocument[] =
    "Disaster Recovery Log\r\n"
    "Level,Time,User,Event,\r\n"
    "Error,2024/01/01 02:00:00,bob,\"Copy failed, retrying\"\r\n"
    "Warning,2024/01/01 01:00:00,carol,\"Slow <link> & \"\"queue\"\"\"\r\n"
    "Information,2024/01/01 00:00:00,alice,Backup started\r\n";

}  // namespace dr

#endif  // QUMO_TESTS_LOG_LOG_TEST_CASES_H_
