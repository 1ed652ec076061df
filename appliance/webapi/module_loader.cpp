/*
 * Loads a plug-in library, fetches its method table through an exported function and keeps the
 * library open for as long as the LoadedModule lives.
 */
#include "module_loader.h"

#include <dlfcn.h>

namespace qumo_webapi {

namespace {

std::string LastDlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

// Also closes a library whose symbol or table was missing. The table must not be used afterwards.
LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool LoadedModule::Load(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here and not at its first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *error = "cannot load plug-in " + path + ": " + LastDlError();
    return false;
  }
  // Clears any older error, so that the text reported below belongs to dlsym.
  dlerror();
  void* symbol = dlsym(handle_, QUMO_API_TABLE_SYMBOL);
  if (symbol == nullptr) {
    *error = "plug-in " + path + " has no " + QUMO_API_TABLE_SYMBOL + ": " +
             LastDlError();
    return false;
  }
  const auto get_table = reinterpret_cast<GetAPITableFunc>(symbol);
  table_ = get_table();
  if (table_ == nullptr) {
    *error = "plug-in " + path + " gave no method table";
    return false;
  }
  return true;
}

}  // namespace qumo_webapi
