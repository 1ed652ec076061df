// The name of a local account, as the log records of a change name it.
#ifndef QUMO_STANDIN_COMMON_ACCOUNT_NAME_H_
#define QUMO_STANDIN_COMMON_ACCOUNT_NAME_H_

#include <pwd.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qumo::common {

// The name of the account of |uid|, or "uid N" when it has none.
inline std::string AccountName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace qumo::common

#endif  // QUMO_STANDIN_COMMON_ACCOUNT_NAME_H_
