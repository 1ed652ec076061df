/*
 * Makes text fit on one log line by rewriting its control characters.
 */
#include <stdio.h>

#include "stderr_log.h"

namespace qumo::webapi {

std::string EscapeControlCharacters(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would otherwise compare below 0x20 and be escaped.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
      continue;
    }
    char octal[5];
    snprintf(octal, sizeof(octal), "#%03o", byte);
    escaped += octal;
  }
  return escaped;
}

}  // namespace qumo::webapi
