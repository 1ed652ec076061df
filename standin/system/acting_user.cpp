/*
 * Reads the environment and the real uid anew on each call, so a later change shows.
 */
#include "acting_user.h"

#include <stdlib.h>
#include <unistd.h>

#include "account_name.h"

namespace qumo_system {

std::string ActingUser() {
  const char* named = getenv("QUMO_ACTING_USER");
  if (named != nullptr && *named != '\0') return named;
  return qumo_common::AccountName(getuid());
}

}  // namespace qumo_system
