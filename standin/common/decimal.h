// Whole decimal numbers in the stand-in's texts: its files, switches,
// command lines and requests.
#ifndef QUMO_STANDIN_COMMON_DECIMAL_H_
#define QUMO_STANDIN_COMMON_DECIMAL_H_

#include <stddef.h>

#include <charconv>
#include <string_view>
#include <system_error>

namespace qumo::common {

// Which signs may stand before the digits.
enum class Sign { kNone, kMinus, kPlusOrMinus };

// True when the whole of |text| is a base-10 integer that fits |T|, with
// at most the sign |sign| allows first and nothing else around it (no
// white space). |*value| is set only then.
template <typename T>
bool ParseDecimal(std::string_view text, T* value, Sign sign = Sign::kMinus) {
  if (!text.empty() && text[0] == '+' && sign == Sign::kPlusOrMinus) {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return false;
  }
  if (!text.empty() && text[0] == '-' && sign == Sign::kNone) return false;
  T parsed{};
  const char* end = text.data() + text.size();
  const std::from_chars_result result =
      std::from_chars(text.data(), end, parsed);
  if (result.ec != std::errc() || result.ptr != end) return false;
  *value = parsed;
  return true;
}

// Room for any integer of up to 64 bits in decimal, sign included.
constexpr size_t kDecimalRoom = 21;

// Writes |value| in decimal at |out|, which has kDecimalRoom bytes; the
// number of bytes written (no terminator).
template <typename T>
size_t FormatDecimal(T value, char* out) {
  return static_cast<size_t>(std::to_chars(out, out + kDecimalRoom, value).ptr -
                             out);
}

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_DECIMAL_H_
