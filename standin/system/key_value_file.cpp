#include "key_value_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "state_root.h"
#include "temp_file.h"

namespace qumo_system {
namespace {

void DropCarriageReturn(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

bool LineHasKey(const std::string& line, const std::string& key) {
  return line.size() > key.size() && line[key.size()] == '=' &&
         line.compare(0, key.size(), key) == 0;
}

bool ValidKey(const char* key) {
  return key != nullptr && *key != '\0' && strpbrk(key, "=\r\n") == nullptr;
}

bool ValidValue(const char* value) {
  return value != nullptr && strpbrk(value, "\r\n") == nullptr;
}

// |content| with the line of |key| set to |value|, or the line added at the
// end when there is none.
std::string WithKeyValue(const std::string& content, const std::string& key,
                         const std::string& value) {
  std::istringstream lines(content);
  std::string result;
  std::string line;
  bool replaced = false;
  while (std::getline(lines, line)) {
    std::string bare = line;
    DropCarriageReturn(&bare);
    if (!replaced && LineHasKey(bare, key)) {
      line = key + "=" + value;
      replaced = true;
    }
    result += line + "\n";
  }
  if (!replaced) result += key + "=" + value + "\n";
  return result;
}

}  // namespace

KeyValueRead ReadKeyValue(const std::string& path, const std::string& key,
                          std::string* value) {
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return KeyValueRead::kUnreadable;
  KeyValueRead result = KeyValueRead::kAbsent;
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&buffer, &capacity, file)) >= 0) {
    std::string line(buffer, static_cast<size_t>(length));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    DropCarriageReturn(&line);
    if (LineHasKey(line, key)) {
      *value = line.substr(key.size() + 1);
      result = KeyValueRead::kFound;
      break;
    }
  }
  if (result == KeyValueRead::kAbsent && ferror(file)) {
    result = KeyValueRead::kUnreadable;
  }
  free(buffer);
  fclose(file);
  return result;
}

}  // namespace qumo_system

QUMO_EXPORT int NUBCFileGetKeyValue(const char* file, const char* key,
                                    char* value, size_t size, int flags) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (key == nullptr || value == nullptr || size == 0 || flags != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  std::string path;
  if (!qumo_system::ResolveAppliancePath(file, &path)) return -1;
  std::string found;
  switch (qumo_system::ReadKeyValue(path, key, &found)) {
    case qumo_system::KeyValueRead::kUnreadable:
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
      return -1;
    case qumo_system::KeyValueRead::kAbsent:
      value[0] = '\0';
      return 0;
    case qumo_system::KeyValueRead::kFound:
      break;
  }
  const size_t length = found.size() < size ? found.size() : size - 1;
  memcpy(value, found.data(), length);
  value[length] = '\0';
  return static_cast<int>(length);
}

QUMO_EXPORT int QUMOApplianceKeyValueSet(const char* appliance_file,
                                         const char* key, const char* value) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (!qumo_system::ValidKey(key) || !qumo_system::ValidValue(value)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  std::string path;
  if (!qumo_system::ResolveAppliancePath(appliance_file, &path)) return -1;
  std::ifstream current(path, std::ios::binary);
  if (!current && access(path.c_str(), F_OK) == 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  std::ostringstream content;
  if (current) content << current.rdbuf();
  if (current.bad()) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  // Configuration files are read with the host's unprivileged ids.
  return qumo_system::ReplaceFile(
             path, qumo_system::WithKeyValue(content.str(), key, value), 0644)
             ? 0
             : -1;
}
