// The disaster-recovery log as the stand-in's log store dumps it, read back
// in the test's own process.
#ifndef QUMO_TESTS_SUPPORT_LOG_DUMP_H_
#define QUMO_TESTS_SUPPORT_LOG_DUMP_H_

#include <string>
#include <vector>

namespace qumo::test {

struct LogDump {
  int result;                      // of QUMOLogGet1; -2: no file to dump to
  std::string text;                // the dumped file, whole
  std::vector<std::string> lines;  // |text| split at '\n'
};

// Dumps the log with QUMOLogGet1 and removes the file afterwards. With no
// |file|, the file is a new temporary one of the appliance, as the module
// makes its own. A test that counts the appliance's temporary files, or
// whose temporary directory is not there, names a |file| of its own
// instead, which is made empty first.
LogDump DumpDrLog(const std::string& file = "");

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_LOG_DUMP_H_
