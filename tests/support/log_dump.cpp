#include "tests/support/log_dump.h"

#include <unistd.h>

#include <fstream>

#include "nubc.h"
#include "qumo_log.h"
#include "tests/support/read_file.h"

namespace qumo::test {

LogDump DumpDrLog(const std::string& file) {
  std::string name = file;
  if (name.empty()) {
    char temporary[4096] = {};
    if (NUBCFileITmpName("/tmp/qumolog", temporary, sizeof(temporary)) != 0) {
      return {-2, {}, {}};
    }
    name = temporary;
  } else {
    std::ofstream(name, std::ios::trunc);
  }
  LogDump dump;
  dump.result = QUMOLogGet1(QUMO_LOG_KIND_DR, name.c_str(), "enu");
  dump.text = ReadFile(name);
  dump.lines = SplitLines(dump.text);
  // The text is already in memory, and the file goes whatever the result was.
  unlink(name.c_str());
  return dump;
}

}  // namespace qumo::test
