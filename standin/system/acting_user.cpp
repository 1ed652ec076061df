#include "acting_user.h"

#include <stdlib.h>
#include <unistd.h>

#include "account_name.h"

namespace qumo::system {

std::string ActingUser() {
  const char* named = getenv("QUMO_ACTING_USER");
  if (named != nullptr && *named != '\0') return named;
  return qumo::common::AccountName(getuid());
}

}  // namespace qumo::system
