// Case-insensitive containment of UTF-8 texts, after the base library's
// upper-casing.
#ifndef QUMO_LOG_TEXT_MATCH_H_
#define QUMO_LOG_TEXT_MATCH_H_

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dr {

// True when |part| occurs in |text| once both are upper-cased as UTF-8. An
// empty text or part never matches, and neither does a text whose
// upper-casing fails (invalid UTF-8).
bool ContainsIgnoreCase(const char* text, const char* part);

// The upper-case forms of the code points met so far, each asked of the
// base library once: it maps every code point on its own, so a text's
// upper-case form is theirs in order.
class CodePointUpperCache {
 public:
  CodePointUpperCache();

  // Appends the upper-case form of the one UTF-8 sequence |bytes| (1 to 4
  // bytes) at |out| and returns the end of what it wrote, or null when the
  // base library refuses the sequence (it is no valid UTF-8).
  char* Append(const char* bytes, size_t length, char* out);

 private:
  struct Entry {
    uint32_t key;  // the sequence's bytes; 0 for an empty entry
    uint8_t length;
    bool valid;
    char upper[12];
  };

  Entry& Find(uint32_t key);
  void Grow();

  // Open addressing, never more than half full: a text's code points are
  // each found in a probe or two, however many there are.
  std::vector<Entry> entries_;
  size_t used_ = 0;
  int bits_;
};

// One part searched for in many texts: upper-cased once, when it is made.
// Matches(text) answers what ContainsIgnoreCase(text, part) answers, but
// upper-cases the text's ASCII bytes itself and asks the base library only
// for code points it has not met before.
class UpperCasePart {
 public:
  explicit UpperCasePart(const char* part);
  // A part of its own for another thread, with no call to the base library:
  // the upper-case form is copied and searched with a skip table of its
  // own; the code points met so far are copied too.
  UpperCasePart(const UpperCasePart& other);
  UpperCasePart& operator=(const UpperCasePart&) = delete;

  bool Matches(const char* text);

  // Makes room at once for searching texts of up to |length| bytes, so
  // that such a search allocates nothing.
  void Reserve(size_t length);

 private:
  bool usable_;  // not empty, and its upper-casing did not fail
  std::string upper_;
  // Its skip table is made once, for every text the part is searched in.
  std::optional<std::boyer_moore_horspool_searcher<std::string::const_iterator>>
      searcher_;
  std::string text_;  // the upper-case form of the last text
  CodePointUpperCache code_points_;
};

}  // namespace dr

#endif  // QUMO_LOG_TEXT_MATCH_H_
