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

constexpr int kFirstCacheBits = 8;

}  // namespace

bool ContainsIgnoreCase(const char* text, const char* part) {
  if (*text == '\0' || *part == '\0') return false;
  UpperCaseText upper_text;
  if (!upper_text.Convert(text)) return false;
  UpperCaseText upper_part;
  if (!upper_part.Convert(part)) return false;
  return strstr(upper_text.c_str(), upper_part.c_str()) != nullptr;
}

CodePointUpperCache::CodePointUpperCache()
    : entries_(size_t{1} << kFirstCacheBits), bits_(kFirstCacheBits) {
  for (Entry& entry : entries_) entry.key = 0;
}

CodePointUpperCache::Entry& CodePointUpperCache::Find(uint32_t key) {
  const size_t mask = entries_.size() - 1;
  size_t slot = static_cast<size_t>((key * 2654435761u) >> (32 - bits_));
  while (entries_[slot].key != key && entries_[slot].key != 0) {
    slot = (slot + 1) & mask;
  }
  return entries_[slot];
}

void CodePointUpperCache::Grow() {
  std::vector<Entry> old(size_t{1} << (bits_ + 1));
  old.swap(entries_);
  ++bits_;
  for (Entry& entry : entries_) entry.key = 0;
  for (const Entry& entry : old) {
    if (entry.key != 0) Find(entry.key) = entry;
  }
}

char* CodePointUpperCache::Append(const char* bytes, size_t length, char* out) {
  uint32_t key = 0;
  for (size_t i = 0; i < length; ++i) {
    key |= uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  Entry* entry = &Find(key);
  if (entry->key != key) {
    if (2 * (used_ + 1) > entries_.size()) {
      Grow();
      entry = &Find(key);
    }
    char sequence[5] = {};
    memcpy(sequence, bytes, length);
    char upper[sizeof(entry->upper) + 1];
    const int written = NUBCUnicodeUTF8StrUpper(sequence, upper, sizeof(upper));
    entry->key = key;
    entry->valid = written >= 0;
    entry->length = entry->valid ? static_cast<uint8_t>(strlen(upper)) : 0;
    memcpy(entry->upper, upper, entry->length);
    ++used_;
  }
  if (!entry->valid) return nullptr;
  // A whole entry is copied, which is faster than its length; the caller
  // leaves that much room past the longest upper-case form.
  memcpy(out, entry->upper, sizeof(entry->upper));
  return out + entry->length;
}

UpperCasePart::UpperCasePart(const char* part) : usable_(false) {
  if (*part == '\0') return;
  UpperCaseText upper;
  usable_ = upper.Convert(part);
  if (!usable_) return;
  upper_.assign(upper.c_str(), upper.length());
  searcher_.emplace(upper_.cbegin(), upper_.cend());
}

UpperCasePart::UpperCasePart(const UpperCasePart& other)
    : usable_(other.usable_),
      upper_(other.upper_),
      text_(other.text_),
      code_points_(other.code_points_) {
  if (usable_) searcher_.emplace(upper_.cbegin(), upper_.cend());
}

void UpperCasePart::Reserve(size_t length) {
  const size_t room = length * NUBC_UTF8_UPPER_MAX_GROWTH + 16;
  if (text_.size() < room) text_.resize(room);
}

// The upper-case forms hold no zero byte, so a search of the bytes finds
// what strstr would.
bool UpperCasePart::Matches(const char* text) {
  if (!usable_ || *text == '\0') return false;
  const size_t length = strlen(text);
  // No text grows past this when upper-cased.
  if (upper_.size() > length * NUBC_UTF8_UPPER_MAX_GROWTH) return false;
  Reserve(length);
  char* out = &text_[0];
  size_t i = 0;
  while (i < length) {
    if (i + 8 <= length) {
      uint64_t eight;
      memcpy(&eight, text + i, 8);
      const uint64_t high = eight & kHighBits;
      // All eight are written; only those before the first non-ASCII byte
      // count.
      const uint64_t upper = UpperAscii8(eight);
      memcpy(out, &upper, 8);
      const size_t ascii = high == 0 ? 8 : __builtin_ctzll(high) / 8;
      out += ascii;
      i += ascii;
      if (ascii == 8) continue;
    } else if (static_cast<unsigned char>(text[i]) < 0x80) {
      *out++ = UpperAscii(text[i++]);
      continue;
    }
    const unsigned char lead = static_cast<unsigned char>(text[i]);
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
  const std::string::const_iterator begin = text_.cbegin();
  const std::string::const_iterator end = begin + (out - text_.data());
  return (*searcher_)(begin, end).first != end;
}

}  // namespace dr
