#include "key_value_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>

#include "checked_file.h"
#include "directories.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "state_root.h"
#include "temp_file.h"

namespace qumo::system {
namespace {

void DropCarriageReturn(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

// The size test comes first so that the index is in range. For key "ab", the line "ab=1" matches,
// while "abc=1" and "ab =1" do not.
bool LineHasKey(const std::string& line, const std::string& key) {
  return line.size() > key.size() && line[key.size()] == '=' &&
         line.compare(0, key.size(), key) == 0;
}

// An '=' in the key would be ambiguous, since the line "a=b=c" also reads as key "a" with value
// "b=c"; a line break would split the entry. A value may hold '=' and may be empty.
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
    // Only the first match is rewritten, the one ReadKeyValue returns; later duplicates stay as
    // they are.
    if (!replaced && LineHasKey(bare, key)) {
      line = key + "=" + value;
      replaced = true;
    }
    // getline has taken the newline off, so a last line without one gains it here and an added
    // line cannot run into it.
    result += line + "\n";
  }
  if (!replaced) result += key + "=" + value + "\n";
  return result;
}

// Reads the rest of |fd| into |content| and closes it; false (error state
// set) when a read fails.
bool ReadAll(int fd, std::string* content) {
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
      return false;
    }
    content->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Opens the appliance file |appliance_file| for reading, checked, in
// |*directory|. -1 with errno ENOENT, the error state untouched, when the
// file or its directory is missing; -1 with the error state set otherwise.
int OpenConfigurationFile(const char* appliance_file, bool create_directory,
                          Directory* directory, std::string* name) {
  std::string relative;
  if (!SplitAppliancePath(appliance_file, &relative, name)) {
    // Callers compare errno with ENOENT alone, so EINVAL here and EPERM below just mean that this
    // is not a missing file.
    errno = EINVAL;
    return -1;
  }
  // Configuration is read with the host's unprivileged ids too.
  switch (OpenRootDirectory(relative, 0755, create_directory, directory)) {
    case DirectoryOpen::kOpened:
      break;
    case DirectoryOpen::kAbsent:
      errno = ENOENT;
      return -1;
    case DirectoryOpen::kFailed:
      errno = EPERM;
      return -1;
  }
  return OpenFileIn(*directory, *name, O_RDONLY);
}

}  // namespace

KeyValueRead ReadKeyValue(const char* appliance_file, const std::string& key,
                          std::string* value) {
  Directory directory;
  std::string name;
  const int fd =
      OpenConfigurationFile(appliance_file, false, &directory, &name);
  if (fd < 0) {
    if (errno == ENOENT) QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return KeyValueRead::kUnreadable;
  }
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    close(fd);
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return KeyValueRead::kUnreadable;
  }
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
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    result = KeyValueRead::kUnreadable;
  }
  free(buffer);
  fclose(file);
  return result;
}

}  // namespace qumo::system

QUMO_EXPORT int NUBCFileGetKeyValue(const char* file, const char* key,
                                    char* value, size_t size, int flags) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (key == nullptr || value == nullptr || size == 0 || flags != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  std::string found;
  switch (qumo::system::ReadKeyValue(file, key, &found)) {
    case qumo::system::KeyValueRead::kUnreadable:
      return -1;
    case qumo::system::KeyValueRead::kAbsent:
      value[0] = '\0';
      return 0;
    case qumo::system::KeyValueRead::kFound:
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
  if (!qumo::system::ValidKey(key) || !qumo::system::ValidValue(value)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  qumo::system::Directory directory;
  std::string name;
  const int fd = qumo::system::OpenConfigurationFile(appliance_file, true,
                                                     &directory, &name);
  if (fd < 0 && errno != ENOENT) return -1;
  std::string content;
  if (fd >= 0 && !qumo::system::ReadAll(fd, &content)) return -1;
  // Configuration files are read with the host's unprivileged ids.
  return qumo::system::ReplaceFile(
             directory, name, qumo::system::WithKeyValue(content, key, value),
             0644)
             ? 0
             : -1;
}
