#include "acting_user.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace qumo_system {

std::string ActingUser() {
  const char* named = getenv("QUMO_ACTING_USER");
  if (named != nullptr && *named != '\0') return named;
  const uid_t uid = getuid();
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace qumo_system
