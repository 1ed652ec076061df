// The module's log lines as tests compare them: "FILE:LINE TEXT" written
// "FILE TEXT", so that no test knows line numbers.
#ifndef QUMO_TESTS_SUPPORT_MODULE_LINES_H_
#define QUMO_TESTS_SUPPORT_MODULE_LINES_H_

#include <string>
#include <vector>

namespace qumo::test {

// |text|, "FILE:LINE REST" of the module's source |file|, into "FILE REST";
// false when |text| is not of |file| or has no line number.
bool DropLineNumber(const std::string& file, const std::string& text,
                    std::string* line);

// The module's lines in |err|, standard error of the host program or of
// its detached child (the file QUMO_CHILD_STDERR names), where each is
// "IDENT[PID]: FILE:LINE TEXT". Each comes back as "FILE TEXT", as
// ModuleLines gives the lines captured in-process. The privileged
// section's lines go to |section|, the module's others to |module|; a line
// from anything else is put in |module| whole, so that it shows.
void SortLines(const std::string& err, std::vector<std::string>* module,
               std::vector<std::string>* section);

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_MODULE_LINES_H_
