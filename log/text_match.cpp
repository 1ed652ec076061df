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

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x80 * kEveryByte;

// Eight ASCII bytes with a to z made A to Z. A byte below 0x80 plus less
// than 0x80 carries into no other byte.
uint64_t UpperAscii8(uint64_t bytes) {
  const uint64_t from_a = bytes + (0x80 - 'a') * kEveryByte;
  const uint64_t past_z = bytes + (0x80 - 'z' - 1) * kEveryByte;
  const uint64_t lower = from_a & ~past_z & kHighBits;
  return bytes - (lower >> 2);
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// The length of the UTF-8 sequence that |lead| begins, as far as the lead
// byte tells; the base library judges whether the sequence is valid.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

size_t CacheSlot(uint32_t key) {
  return static_cast<size_t>((key * 2654435761u) >> 22);
}

}  // namespace

bool ContainsIgnoreCase(const char* text, const char* part) {
  if (*text == '\0' || *part == '\0') return false;
  UpperCaseText upper_text;
  if (!upper_text.Convert(text)) return false;
  UpperCaseText upper_part;
  if (!upper_part.Convert(part)) return false;
  return strstr(upper_text.c_str(), upper_part.c_str()) != nullptr;
}

CodePointUpperCache::CodePointUpperCache() {
  for (Entry& entry : entries_) entry.key = 0;
}

char* CodePointUpperCache::Append(const char* bytes, size_t length, char* out) {
  uint32_t key = 0;
  memcpy(&key, bytes, length);
  Entry& entry = entries_[CacheSlot(key)];
  if (entry.key != key) {
    char sequence[5] = {};
    memcpy(sequence, bytes, length);
    char upper[sizeof(entry.upper) + 1];
    const int written = NUBCUnicodeUTF8StrUpper(sequence, upper, sizeof(upper));
    entry.key = key;
    entry.valid = written >= 0;
    entry.length = entry.valid ? static_cast<uint8_t>(strlen(upper)) : 0;
    memcpy(entry.upper, upper, entry.length);
  }
  if (!entry.valid) return nullptr;
  memcpy(out, entry.upper, entry.length);
  return out + entry.length;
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
bool UpperCasePart::Matches(const char* text) {
  if (!usable_ || *text == '\0') return false;
  const size_t length = strlen(text);
  const size_t room = length * NUBC_UTF8_UPPER_MAX_GROWTH + 8;
  if (text_.size() < room) text_.resize(room);
  char* out = &text_[0];
  size_t i = 0;
  while (i < length) {
    uint64_t eight;
    if (i + 8 <= length &&
        (memcpy(&eight, text + i, 8), !(eight & kHighBits))) {
      eight = UpperAscii8(eight);
      memcpy(out, &eight, 8);
      out += 8;
      i += 8;
      continue;
    }
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      *out++ = UpperAscii(text[i++]);
      continue;
    }
    size_t sequence = 1;
    const size_t longest = SequenceLength(lead);
    while (sequence < longest && i + sequence < length &&
           (static_cast<unsigned char>(text[i + sequence]) & 0xC0) == 0x80) {
      ++sequence;
    }
    out = code_points_.Append(text + i, sequence, out);
    if (out == nullptr) return false;
    i += sequence;
  }
  const size_t upper_length = static_cast<size_t>(out - text_.data());
  return memmem(text_.data(), upper_length, upper_.data(), upper_.size()) !=
         nullptr;
}

}  // namespace dr
