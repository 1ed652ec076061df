/*
 * Hands out one shared bundle, constructed once even when threads race.
 */
#include "base/module_strings.h"

namespace dr {

const StringBundle& ModuleStrings() {
  static const StringBundle strings("common", "log", "tree", nullptr, nullptr,
                                    nullptr);
  return strings;
}

}  // namespace dr
