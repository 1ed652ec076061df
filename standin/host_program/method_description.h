// What the host knows of a plug-in's methods, read from the description
// that lies beside the plug-in (FILE.so beside FILE.json): for each api and
// method, the HTTP methods it takes, whether it changes state (and so is
// taken only by POST with the intent header) and whether it is a bounded
// query (a turn and a memory budget). The host names no method itself.
#ifndef QUMO_STANDIN_HOST_PROGRAM_METHOD_DESCRIPTION_H_
#define QUMO_STANDIN_HOST_PROGRAM_METHOD_DESCRIPTION_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "router.h"
#include "webapi_module.h"

namespace qumo::webapi {

struct MethodDescription {
  // The HTTP methods a CGI request of it may come by, in the file's order.
  std::vector<std::string> verbs;
  bool changes = false;
  bool bounded = false;
};

// Each described method by api and method name, whatever the version.
using PluginDescription =
    std::map<std::pair<std::string, std::string>, MethodDescription>;

// The description's path for the plug-in at |module_path|: its ".so"
// replaced by ".json" (or ".json" added when it has none).
std::string DescriptionPathOf(const std::string& module_path);

// Parses the description |text|: {"apis": {API: {METHOD: {"verbs": [...],
// "changes": BOOL, "bounded": BOOL}}}}, each member required and no other
// allowed, so that a misspelt one cannot pass for false. A changing method
// must be taken by POST alone. False with |error| set otherwise.
bool ParsePluginDescription(const std::string& text,
                            PluginDescription* description, std::string* error);

// Reads and parses the description at |path|, a regular file of at most
// 1 MiB; |error| names the file when that fails.
bool ReadPluginDescription(const std::string& path,
                           PluginDescription* description, std::string* error);

// Whether every entry of |table| that can be called is described; false
// with |error| ("has no method M of api A") naming the first that is not.
bool DescribesTable(const PluginDescription& description,
                    const APITableEntry* table, std::string* error);

// The description of |route|'s api and method; null when it has none.
const MethodDescription* DescriptionOf(const PluginDescription& description,
                                       const Route& route);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_METHOD_DESCRIPTION_H_
