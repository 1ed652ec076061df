#include "tests/support/module_lines.h"

#include <ctype.h>

#include <sstream>

namespace qumo::test {
namespace {

bool IsSectionLine(const std::string& rest) {
  for (const char* start :
       {"WARNING: set", "ERROR: set", "ERROR: ENTERCriticalSection",
        "ERROR: LEAVECriticalSection"}) {
    if (rest.rfind(start, 0) == 0) return true;
  }
  return false;
}

}  // namespace

bool DropLineNumber(const std::string& file, const std::string& text,
                    std::string* line) {
  const std::string prefix = file + ":";
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  size_t end = prefix.size();
  while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) {
    ++end;
  }
  // At least one digit and then a space are required: "dr_log.cpp:12 ERROR: x" becomes "dr_log.cpp
  // ERROR: x", while "dr_log.cpp: x" is refused.
  if (end == prefix.size() || end >= text.size() || text[end] != ' ') {
    return false;
  }
  *line = file + text.substr(end);
  return true;
}

void SortLines(const std::string& err, std::vector<std::string>* module,
               std::vector<std::string>* section) {
  std::istringstream in(err);
  std::string text;
  while (std::getline(in, text)) {
    const size_t ident_end = text.find("]: ");
    const std::string logged =
        ident_end == std::string::npos ? text : text.substr(ident_end + 3);
    std::string line;
    if (!DropLineNumber("dr_log.cpp", logged, &line) &&
        !DropLineNumber("dr_retention.cpp", logged, &line)) {
      module->push_back(text);
      continue;
    }
    // The first space ends the file name, so the rest is the message alone.
    const std::string rest = line.substr(line.find(' ') + 1);
    (IsSectionLine(rest) ? section : module)->push_back(line);
  }
}

}  // namespace qumo::test
