// Decoding UTF-8, for the host's checks of what it reads and writes and for
// the base library's upper-casing.
#ifndef QUMO_STANDIN_COMMON_UTF8_H_
#define QUMO_STANDIN_COMMON_UTF8_H_

#include <stddef.h>

namespace qumo::common {

// The length in bytes of the well-formed UTF-8 sequence that begins at
// |text| and ends at or before |end|, with its code point in |*code_point|;
// 0 when there is none: a stray continuation byte, a lead byte that begins
// no sequence, an overlong form, a surrogate, a code point above U+10FFFF,
// or a sequence cut short.
inline size_t DecodeUtf8(const unsigned char* text, const unsigned char* end,
                         char32_t* code_point) {
  if (text >= end) return 0;
  const unsigned char lead = text[0];
  size_t length;
  char32_t value;
  char32_t smallest;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - text) < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code_point = value;
  return length;
}

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_UTF8_H_
