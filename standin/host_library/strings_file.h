// The localized-texts file of one language. Format, one entry per line:
//   [section]        starts a section
//   key = "text"     a text of the current section; the text is what stands
//                    between the first and the last double quote, taken as
//                    it is (no escapes), so it may itself contain quotes
//   # or ;           at the start of a line: a comment
// Blank space around a line, the key and the '=' is ignored, and so is a
// CR before the line feed. A key given twice in a section keeps its last
// text. Any other line is malformed; it is reported and skipped.
#ifndef QUMO_STANDIN_HOST_LIBRARY_STRINGS_FILE_H_
#define QUMO_STANDIN_HOST_LIBRARY_STRINGS_FILE_H_

#include <map>
#include <string>
#include <vector>

namespace qumo::host {

using SectionTexts = std::map<std::string, std::string>;
using StringTable = std::map<std::string, SectionTexts>;

// The sections of |text|; each malformed line adds one message naming its
// line number and the fault to |problems|.
StringTable ParseStringsText(const std::string& text,
                             std::vector<std::string>* problems);

// The file of |language|: QUMO_STRINGS_DIR, or else the strings folder of
// the plug-in directory next to this library, then "/", the language and
// ".strings".
std::string StringsFilePath(const std::string& language);

// Reads the whole file; false with |error| set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* content,
                   std::string* error);

}  // namespace qumo::host

#endif  // QUMO_STANDIN_HOST_LIBRARY_STRINGS_FILE_H_
