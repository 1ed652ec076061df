#include "strings_file.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace qumo::host {

namespace {

const char kBlank[] = " \t\r";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

bool IsKey(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsKeyChar(c)) return false;
  }
  return true;
}

std::string Problem(int line_number, const std::string& fault) {
  return "line " + std::to_string(line_number) + ": " + fault;
}

// One "key = "text"" line; false with |fault| set when it is not one.
bool ParseEntry(const std::string& line, std::string* key, std::string* value,
                std::string* fault) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) {
    *fault = "neither a section, an entry nor a comment";
    return false;
  }
  *key = Trim(line.substr(0, equals));
  if (!IsKey(*key)) {
    *fault = "the key is empty or has characters other than A-Z a-z 0-9 _ - .";
    return false;
  }
  const std::string text = Trim(line.substr(equals + 1));
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    *fault = "the text of \"" + *key + "\" is not enclosed in double quotes";
    return false;
  }
  *value = text.substr(1, text.size() - 2);
  return true;
}

}  // namespace

StringTable ParseStringsText(const std::string& text,
                             std::vector<std::string>* problems) {
  StringTable table;
  std::istringstream lines(text);
  std::string raw;
  std::string section;
  bool in_section = false;
  int line_number = 0;
  while (std::getline(lines, raw)) {
    ++line_number;
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::string name = line.size() > 2 && line.back() == ']'
                                   ? Trim(line.substr(1, line.size() - 2))
                                   : "";
      if (!IsKey(name)) {
        problems->push_back(Problem(line_number, "malformed section name"));
        in_section = false;
        continue;
      }
      section = name;
      in_section = true;
      table[section];
      continue;
    }
    std::string key, value, fault;
    if (!ParseEntry(line, &key, &value, &fault)) {
      problems->push_back(Problem(line_number, fault));
      continue;
    }
    if (!in_section) {
      problems->push_back(Problem(line_number, "entry outside any section"));
      continue;
    }
    table[section][key] = value;
  }
  return table;
}

namespace {

// The strings folder that belongs to this library: found relative to the
// library's own file, wherever the tree is installed or copied.
std::string LibraryStringsDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LibraryStringsDirectory), &info) == 0 ||
      info.dli_fname == nullptr) {
    return QUMO_STRINGS_FROM_LIBRARY;
  }
  const std::string library = info.dli_fname;
  const size_t slash = library.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : library.substr(0, slash);
  return directory + "/" + QUMO_STRINGS_FROM_LIBRARY;
}

}  // namespace

std::string StringsFilePath(const std::string& language) {
  const char* dir = getenv("QUMO_STRINGS_DIR");
  const std::string base =
      dir != nullptr && *dir != '\0' ? dir : LibraryStringsDirectory();
  return base + "/" + language + ".strings";
}

bool ReadWholeFile(const std::string& path, std::string* content,
                   std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << file.rdbuf();
  if (file.bad()) {
    *error = "read error";
    return false;
  }
  *content = buffer.str();
  return true;
}

}  // namespace qumo::host
