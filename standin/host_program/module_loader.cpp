#include "module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace qumo::webapi {

namespace {

// The directory of the running program's file, symbolic links resolved.
std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  const std::string program(path, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/'));
}

std::string LastDlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

std::string DefaultModulePath() {
  const std::string directory = ProgramDirectory();
  if (directory.empty()) return std::string();
  return directory + "/" + QUMO_MODULE_FROM_PROGRAM;
}

bool LoadedModule::Load(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "cannot find the plug-in: the program's own path is unreadable";
    return false;
  }
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *error = "cannot load plug-in " + path + ": " + LastDlError();
    return false;
  }
  dlerror();
  void* symbol = dlsym(handle_, QUMO_API_TABLE_SYMBOL);
  if (symbol == nullptr) {
    *error = "plug-in " + path + " has no " + QUMO_API_TABLE_SYMBOL + ": " +
             LastDlError();
    return false;
  }
  const auto get_table = reinterpret_cast<GetAPITableFunc>(symbol);
  const APITableEntry* table = get_table();
  if (table == nullptr) {
    *error = "plug-in " + path + " gave no method table";
    return false;
  }
  const std::string description_path = DescriptionPathOf(path);
  std::string description_error;
  if (!ReadPluginDescription(description_path, &description_,
                             &description_error)) {
    *error = "plug-in " + path + " cannot be served: " + description_error;
    return false;
  }
  if (!DescribesTable(description_, table, &description_error)) {
    *error = "plug-in " + path + " cannot be served: its description " +
             description_path + " " + description_error;
    return false;
  }
  table_ = table;
  return true;
}

}  // namespace qumo::webapi
