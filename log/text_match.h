// Case-insensitive containment of UTF-8 texts, after the base library's
// upper-casing.
#ifndef QUMO_LOG_TEXT_MATCH_H_
#define QUMO_LOG_TEXT_MATCH_H_

#include <string>

namespace dr {

// True when |part| occurs in |text| once both are upper-cased as UTF-8. An
// empty text or part never matches, and neither does a text whose
// upper-casing fails (invalid UTF-8).
bool ContainsIgnoreCase(const char* text, const char* part);

// One part searched for in many texts: upper-cased once, when it is made.
// Matches(text) answers what ContainsIgnoreCase(text, part) answers.
class UpperCasePart {
 public:
  explicit UpperCasePart(const char* part);

  bool Matches(const char* text) const;

 private:
  bool usable_;  // not empty, and its upper-casing did not fail
  std::string upper_;
};

}  // namespace dr

#endif  // QUMO_LOG_TEXT_MATCH_H_
