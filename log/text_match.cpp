#include "log/text_match.h"

#include <string.h>

#include "nubc.h"

namespace dr {

namespace {

// The upper-case form of a text, with room for its longest form, which may
// take more bytes than the text itself. Most texts are short enough for the
// buffer inside; only longer ones allocate.
class UpperCaseText {
 public:
  UpperCaseText() = default;
  UpperCaseText(const UpperCaseText&) = delete;
  UpperCaseText& operator=(const UpperCaseText&) = delete;

  bool Convert(const char* text) {
    const size_t room = strlen(text) * NUBC_UTF8_UPPER_MAX_GROWTH + 1;
    char* buffer = local_;
    if (room > sizeof(local_)) {
      heap_.resize(room);
      buffer = &heap_[0];
    }
    upper_ = buffer;
    if (NUBCUnicodeUTF8StrUpper(text, buffer, room) == -1) return false;
    length_ = strlen(buffer);
    return true;
  }

  const char* c_str() const { return upper_; }
  size_t length() const { return length_; }

 private:
  char local_[1024];
  std::string heap_;
  const char* upper_ = local_;
  size_t length_ = 0;
};

}  // namespace

bool ContainsIgnoreCase(const char* text, const char* part) {
  if (*text == '\0' || *part == '\0') return false;
  UpperCaseText upper_text;
  if (!upper_text.Convert(text)) return false;
  UpperCaseText upper_part;
  if (!upper_part.Convert(part)) return false;
  return strstr(upper_text.c_str(), upper_part.c_str()) != nullptr;
}

UpperCasePart::UpperCasePart(const char* part) : usable_(false) {
  if (*part == '\0') return;
  UpperCaseText upper;
  usable_ = upper.Convert(part);
  if (usable_) upper_.assign(upper.c_str(), upper.length());
}

// The upper-case forms hold no zero byte, so memmem finds what strstr
// would; given both lengths it gives up at once on a part longer than the
// text, where strstr would measure the part for every text.
bool UpperCasePart::Matches(const char* text) const {
  if (!usable_ || *text == '\0') return false;
  UpperCaseText upper_text;
  if (!upper_text.Convert(text)) return false;
  return memmem(upper_text.c_str(), upper_text.length(), upper_.data(),
                upper_.size()) != nullptr;
}

}  // namespace dr
