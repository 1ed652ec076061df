// Helpers shared by the stand-in appliance's tests.
#ifndef QUMO_TESTS_APPLIANCE_TEST_HELPERS_H_
#define QUMO_TESTS_APPLIANCE_TEST_HELPERS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qumo_test {

// Sets (or, with |value| null, unsets) an environment variable while the
// object lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string saved_;
  bool had_;
};

// The whole content of |path|; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// |text| split at '\n' (a final empty piece dropped).
std::vector<std::string> SplitLines(const std::string& text);

// |line| split at every tab.
std::vector<std::string> SplitTabs(const std::string& line);

// What QUMOLogGet1 wrote for the disaster-recovery log: its result and the
// lines of the file, which is removed afterwards.
struct LogDump {
  int result;
  std::vector<std::string> lines;
};
LogDump DumpDrLog();

// Runs |body| in |count| child processes at once, each given its index, and
// waits for them; true when every child exited with status 0.
bool RunInChildren(int count, const std::function<int(int)>& body);

}  // namespace qumo_test

#endif  // QUMO_TESTS_APPLIANCE_TEST_HELPERS_H_
