// The plug-in, loaded for the rest of the process.
#ifndef QUMO_STANDIN_HOST_PROGRAM_MODULE_LOADER_H_
#define QUMO_STANDIN_HOST_PROGRAM_MODULE_LOADER_H_

#include <string>

#include "method_description.h"
#include "webapi_module.h"

namespace qumo::webapi {

// The plug-in beside the running program: QUMO.DisasterRecovery.so in the
// plug-in directory, found relative to the program's own file, so that the
// build tree and an installed tree copied anywhere both work. Empty when
// the program's own file cannot be read.
std::string DefaultModulePath();

// The plug-in stays loaded until the process ends: the loader still runs
// its destructors at exit, and unloading it first would only add the
// unmapping (and the TLB flushes) that the process's end does anyway.
class LoadedModule {
 public:
  LoadedModule() = default;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Loads |path| with every symbol resolved at once, so that a plug-in that
  // cannot run fails here rather than in the middle of a request, asks it
  // for its table and reads its description (method_description.h), which
  // must describe every method of the table. False with |error| set when
  // any of them fails.
  bool Load(const std::string& path, std::string* error);

  // The plug-in's table; null unless Load succeeded.
  const APITableEntry* table() const { return table_; }

  // The plug-in's description; valid after a successful Load.
  const PluginDescription& description() const { return description_; }

 private:
  void* handle_ = nullptr;
  const APITableEntry* table_ = nullptr;
  PluginDescription description_;
};

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_MODULE_LOADER_H_
