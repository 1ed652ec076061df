#include <array>

#include "webapi_host.h"

namespace QUMO {

namespace {

bool IsUnreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
         byte == '.' || byte == '~';
}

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

// The bytes that EncodeHtml may replace, so that every other byte is
// passed over with a single look-up.
constexpr std::array<bool, 256> HtmlEscapedBytes() {
  std::array<bool, 256> escaped = {};
  for (const char byte : {'&', '<', '>', '"', '\'', '\n'}) {
    escaped[static_cast<unsigned char>(byte)] = true;
  }
  return escaped;
}

constexpr std::array<bool, 256> kHtmlEscapedBytes = HtmlEscapedBytes();

}  // namespace

std::string WebUtils::EncodeURL(const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  if (text == nullptr) return encoded;
  for (const char* p = text; *p != '\0'; ++p) {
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
  // Bytes that need no escaping are copied a run at a time, not one by one.
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    if (!kHtmlEscapedBytes[static_cast<unsigned char>(*p)]) continue;
    const char* replacement = HtmlEntity(*p);
    if (replacement == nullptr) {
      // A line feed.
      if (keep_newlines) continue;
      replacement = "<br>";
    }
    encoded.append(run, static_cast<size_t>(p - run));
    encoded.append(replacement);
    run = p + 1;
  }
  encoded.append(run, static_cast<size_t>(end - run));
  return encoded;
}

}  // namespace QUMO
