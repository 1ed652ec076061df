// UTF-8 checks of the texts the host reads and writes.
#ifndef QUMO_STANDIN_HOST_PROGRAM_UTF8_TEXT_H_
#define QUMO_STANDIN_HOST_PROGRAM_UTF8_TEXT_H_

#include <stddef.h>

#include <string>
#include <string_view>

namespace qumo::webapi {

// The length of the well-formed UTF-8 sequence at |text|[|at|], or 0 when
// none begins there (a stray continuation byte, a truncated or overlong
// form, a surrogate, a code point past U+10FFFF).
size_t Utf8SequenceLength(std::string_view text, size_t at);

bool IsValidUtf8(std::string_view text);

// |text| with each byte that begins no well-formed sequence replaced by
// U+FFFD; valid text comes back unchanged.
std::string ToValidUtf8(const std::string& text);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_UTF8_TEXT_H_
