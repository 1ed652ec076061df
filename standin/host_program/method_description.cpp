#include "method_description.h"

#include <errno.h>
#include <fcntl.h>
#include <json/reader.h>
#include <json/value.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

namespace qumo::webapi {

namespace {

// A description is a few lines per method; anything larger is no
// description.
constexpr off_t kMostDescriptionBytes = 1 << 20;

bool HasOnlyMembers(const Json::Value& object,
                    const std::set<std::string>& allowed, std::string* error) {
  for (const std::string& name : object.getMemberNames()) {
    if (allowed.count(name) == 0) {
      *error = "unknown member \"" + name + "\"";
      return false;
    }
  }
  return true;
}

bool ParseVerbs(const Json::Value& value, std::vector<std::string>* verbs,
                std::string* error) {
  if (!value.isArray() || value.empty()) {
    *error = "\"verbs\" is no list of HTTP methods";
    return false;
  }
  for (const Json::Value& verb : value) {
    const std::string text = verb.isString() ? verb.asString() : std::string();
    if (text.empty() ||
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
            std::string::npos ||
        std::count(verbs->begin(), verbs->end(), text) != 0) {
      *error = "\"verbs\" holds " +
               (text.empty() ? std::string("something") : "\"" + text + "\"") +
               " that is no HTTP method or is given twice";
      return false;
    }
    verbs->push_back(text);
  }
  return true;
}

bool ParseMethod(const Json::Value& value, MethodDescription* method,
                 std::string* error) {
  if (!value.isObject()) {
    *error = "is no object";
    return false;
  }
  if (!HasOnlyMembers(value, {"verbs", "changes", "bounded"}, error)) {
    return false;
  }
  for (const char* flag : {"changes", "bounded"}) {
    if (!value[flag].isBool()) {
      *error = std::string("\"") + flag + "\" is missing or not true or false";
      return false;
    }
  }
  if (!ParseVerbs(value["verbs"], &method->verbs, error)) return false;
  method->changes = value["changes"].asBool();
  method->bounded = value["bounded"].asBool();
  if (method->changes && method->verbs != std::vector<std::string>{"POST"}) {
    *error = "changes state, so its only verb must be POST";
    return false;
  }
  return true;
}

}  // namespace

std::string DescriptionPathOf(const std::string& module_path) {
  const std::string suffix = ".so";
  const bool has_suffix =
      module_path.size() > suffix.size() &&
      module_path.compare(module_path.size() - suffix.size(), suffix.size(),
                          suffix) == 0;
  return (has_suffix ? module_path.substr(0, module_path.size() - suffix.size())
                     : module_path) +
         ".json";
}

bool ParsePluginDescription(const std::string& text,
                            PluginDescription* description,
                            std::string* error) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string parse_error;
  if (!reader->parse(text.data(), text.data() + text.size(), &root,
                     &parse_error)) {
    *error = "it is not JSON: " + parse_error;
    return false;
  }
  if (!root.isObject() || !HasOnlyMembers(root, {"apis"}, error) ||
      !root["apis"].isObject()) {
    *error = "it is no object with the member \"apis\"";
    return false;
  }
  PluginDescription parsed;
  const Json::Value& apis = root["apis"];
  for (const std::string& api : apis.getMemberNames()) {
    if (!apis[api].isObject() || apis[api].empty()) {
      *error = "api " + api + " is no object of methods";
      return false;
    }
    for (const std::string& name : apis[api].getMemberNames()) {
      MethodDescription method;
      std::string method_error;
      if (!ParseMethod(apis[api][name], &method, &method_error)) {
        *error = "method " + name + " of api " + api + ": " + method_error;
        return false;
      }
      parsed[{api, name}] = method;
    }
  }
  *description = std::move(parsed);
  return true;
}

bool ReadPluginDescription(const std::string& path,
                           PluginDescription* description, std::string* error) {
  const std::string what = "the plug-in's description " + path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot open " + what + ": " + strerror(errno);
    return false;
  }
  std::string text;
  struct stat status;
  bool read_whole = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    status.st_size <= kMostDescriptionBytes;
  if (read_whole) {
    text.resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (read_whole && done < text.size()) {
      const ssize_t n = read(fd, &text[done], text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      read_whole = n > 0;
      if (n > 0) done += static_cast<size_t>(n);
    }
  }
  close(fd);
  if (!read_whole) {
    *error = "cannot read " + what +
             ": it is no regular file of at most 1 MiB, or reading it failed";
    return false;
  }
  std::string parse_error;
  if (!ParsePluginDescription(text, description, &parse_error)) {
    *error = what + " cannot be used: " + parse_error;
    return false;
  }
  return true;
}

bool DescribesTable(const PluginDescription& description,
                    const APITableEntry* table, std::string* error) {
  for (const APITableEntry* entry = table; entry->api != nullptr; ++entry) {
    if (entry->method == nullptr || entry->handler == nullptr) continue;
    if (description.count({entry->api, entry->method}) == 0) {
      *error = std::string("has no method ") + entry->method + " of api " +
               entry->api;
      return false;
    }
  }
  return true;
}

const MethodDescription* DescriptionOf(const PluginDescription& description,
                                       const Route& route) {
  const auto found = description.find({route.api, route.method});
  return found != description.end() ? &found->second : nullptr;
}

}  // namespace qumo::webapi
