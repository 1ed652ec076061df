// Texts that a shell reads back as they were: the commands qumo-serve
// prints for pasting.
#ifndef QUMO_STANDIN_SERVE_SHELL_WORDS_H_
#define QUMO_STANDIN_SERVE_SHELL_WORDS_H_

#include <string>

namespace qumo::serve {

// |text| as one shell word: as it is when it holds only characters no
// shell treats specially, else in single quotes.
inline std::string ShellWord(const std::string& text) {
  static const char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
      "_@%+=:,./-";
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) {
    return text;
  }
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace qumo::serve

#endif  // QUMO_STANDIN_SERVE_SHELL_WORDS_H_
