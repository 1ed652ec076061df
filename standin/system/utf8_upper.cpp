#include <locale.h>
#include <stdint.h>
#include <string.h>
#include <wctype.h>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "utf8.h"

namespace {

// The C.UTF-8 locale holds the single code point case mapping of Unicode.
// Made once and freed when the library is unloaded: a host that loads and
// unloads its plug-ins (and so this library) must not lose one per load.
class UnicodeLocaleHolder {
 public:
  UnicodeLocaleHolder()
      : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}
  ~UnicodeLocaleHolder() {
    if (locale_ != nullptr) freelocale(locale_);
  }
  UnicodeLocaleHolder(const UnicodeLocaleHolder&) = delete;
  UnicodeLocaleHolder& operator=(const UnicodeLocaleHolder&) = delete;

  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

locale_t UnicodeLocale() {
  // Built on the first call, and once only even when several threads make that call together.
  static const UnicodeLocaleHolder holder;
  return holder.get();
}

char32_t UpperCodePoint(char32_t code_point, locale_t locale) {
  if (locale == nullptr) return code_point;
  return static_cast<char32_t>(
      towupper_l(static_cast<wint_t>(code_point), locale));
}

size_t EncodedLength(char32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

void Encode(char32_t code_point, size_t length, unsigned char* out) {
  switch (length) {
    case 1:
      out[0] = static_cast<unsigned char>(code_point);
      return;
    case 2:
      out[0] = static_cast<unsigned char>(0xC0 | (code_point >> 6));
      break;
    case 3:
      out[0] = static_cast<unsigned char>(0xE0 | (code_point >> 12));
      break;
    default:
      out[0] = static_cast<unsigned char>(0xF0 | (code_point >> 18));
      break;
  }
  // The bits left go out six at a time, highest first: U+00C9 with length 2 gives 0xC0 | 3 = 0xC3,
  // then 0x80 | 9 = 0x89.
  for (size_t i = 1; i < length; ++i) {
    out[i] = static_cast<unsigned char>(
        0x80 | ((code_point >> (6 * (length - 1 - i))) & 0x3F));
  }
}

}  // namespace

// Safe on several threads at once: the locale is made once, the fault
// switch only reads the environment, and the error state is the thread's.
// The locale is made by the first call, whatever its text, so that threads
// started after a first call on one thread allocate nothing for it.
QUMO_EXPORT int NUBCUnicodeUTF8StrUpper(const char* src, char* dst,
                                        size_t size) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  const locale_t locale = UnicodeLocale();
  if (src == nullptr || dst == nullptr || size == 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
  const unsigned char* const end = in + strlen(src);
  unsigned char* out = reinterpret_cast<unsigned char*>(dst);
  // One byte of |dst| stays for the terminator.
  size_t room = size - 1;
  while (*in != '\0') {
    if (*in < 0x80) {
      if (room == 0) {
        QUMO_RECORD_FAILURE(QUMO_ERR_NO_ROOM);
        return -1;
      }
      const unsigned char c = *in++;
      *out++ =
          (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c;
      --room;
      continue;
    }
    char32_t code_point = 0;
    const size_t consumed = qumo::common::DecodeUtf8(in, end, &code_point);
    if (consumed == 0) {
      QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
      return -1;
    }
    const char32_t upper = UpperCodePoint(code_point, locale);
    const size_t produced = EncodedLength(upper);
    if (produced > room) {
      QUMO_RECORD_FAILURE(QUMO_ERR_NO_ROOM);
      return -1;
    }
    Encode(upper, produced, out);
    in += consumed;
    out += produced;
    room -= produced;
  }
  *out = '\0';
  return static_cast<int>(out - reinterpret_cast<unsigned char*>(dst));
}
