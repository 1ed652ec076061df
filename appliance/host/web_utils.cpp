/*
 * Escapes text for two destinations, a URL component and HTML markup, by walking it byte by byte
 * and substituting the bytes that cannot stand there as they are.
 */
#include "webapi_host.h"

namespace QUMO {

namespace {

bool IsUnreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
         byte == '.' || byte == '~';
}

// Null means that the byte needs no entity, which lets the caller test and use the result in one
// condition.
const char* HtmlEntity(char byte) {
  switch (byte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

}  // namespace

std::string WebUtils::EncodeURL(const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Null gives the same empty result as an empty string.
  if (text == nullptr) return encoded;
  for (const char* p = text; *p != '\0'; ++p) {
    // The unsigned cast keeps bytes from 0x80 up positive, so that both table indexes stay within
    // 0 to 15; 0xE9 becomes %E9.
    const unsigned char byte = static_cast<unsigned char>(*p);
    if (IsUnreserved(byte)) {
      encoded += static_cast<char>(byte);
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string WebUtils::EncodeHtml(const std::string& text, bool keep_newlines) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char byte : text) {
    if (const char* entity = HtmlEntity(byte)) {
      encoded += entity;
    } else if (byte == '\n' && !keep_newlines) {
      encoded += "<br>";
    } else {
      encoded += byte;
    }
  }
  return encoded;
}

}  // namespace QUMO
