/*
 * Checks text for valid UTF-8 and repairs it where needed. Both tasks advance by
 * Utf8SequenceLength, so they agree on what is valid.
 */
#include "utf8_text.h"

namespace qumo_webapi {

namespace {

const char kReplacementCharacter[] = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence that |lead| begins and the smallest code
// point it may encode (so that overlong forms are refused); 0 when |lead|
// cannot begin a sequence.
int SequenceLength(unsigned char lead, unsigned* minimum) {
  if (lead < 0x80) {
    *minimum = 0;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    *minimum = 0x80;
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    *minimum = 0x800;
    return 3;
  }
  if ((lead & 0xF8) == 0xF0) {
    *minimum = 0x10000;
    return 4;
  }
  return 0;
}

}  // namespace

size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  unsigned minimum = 0;
  const int length = SequenceLength(lead, &minimum);
  if (length == 0 || at + length > text.size()) return 0;
  // The mask strips the length bits from the lead. For 0xC3 0xA9 it is 0x1F and leaves 3; the loop
  // then gives (3 << 6) | 0x29 = 0xE9.
  unsigned code = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, such as 0xC0 0x80 with code 0 below the minimum 0x80, surrogates, and
  // codes beyond the Unicode range.
  if (code < minimum || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return static_cast<size_t>(length);
}

bool IsValidUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string ToValidUtf8(const std::string& text) {
  if (IsValidUtf8(text)) return text;
  std::string valid;
  // A replaced byte grows to three, so the spare 8 bytes cover four of them before the string must
  // reallocate.
  valid.reserve(text.size() + 8);
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      valid += kReplacementCharacter;
      // Skips one byte only, so that valid text right behind it survives: 0xC3 followed by "A"
      // keeps the "A".
      ++at;
    } else {
      valid.append(text, at, length);
      at += length;
    }
  }
  return valid;
}

}  // namespace qumo_webapi
