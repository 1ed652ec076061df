// Reading a file a test wrote or had written, whole or as lines.
#ifndef QUMO_TESTS_SUPPORT_READ_FILE_H_
#define QUMO_TESTS_SUPPORT_READ_FILE_H_

#include <string>
#include <vector>

namespace qumo::test {

// The whole content of |path|; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// |text| split at '\n' (a final empty piece dropped).
std::vector<std::string> SplitLines(const std::string& text);

// |line| split at every tab.
std::vector<std::string> SplitTabs(const std::string& line);

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_READ_FILE_H_
