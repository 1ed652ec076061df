/*
 * Checks and repairs UTF-8 by stepping through the text one sequence at a time, with
 * Utf8SequenceLength as the single judge of what is well formed.
 */
#include "utf8_text.h"

#include "utf8.h"

namespace qumo::webapi {

namespace {

const char kReplacementCharacter[] = "\xEF\xBF\xBD";

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  char32_t code_point;
  return qumo::common::DecodeUtf8(bytes + at, bytes + text.size(), &code_point);
}

bool IsValidUtf8(std::string_view text) {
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
  valid.reserve(text.size() + 8);
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      valid += kReplacementCharacter;
      // Only one byte is skipped, so decoding resumes at the next: E2 82 41 becomes two
      // replacement characters and "A".
      ++at;
    } else {
      valid.append(text, at, length);
      at += length;
    }
  }
  return valid;
}

}  // namespace qumo::webapi
