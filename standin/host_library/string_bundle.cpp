#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

#include "strings_file.h"
#include "webapi_host.h"

namespace {

const char kLanguage[] = "enu";

// Returned for every key that has no text; never written to.
const char kNoText[] = "";

}  // namespace

struct StringBundle::Texts {
  // The requested sections in the order given at construction.
  std::vector<std::pair<std::string, qumo::host::SectionTexts>> sections;
};

namespace {

qumo::host::StringTable LoadLanguage(const std::string& language) {
  const std::string path = qumo::host::StringsFilePath(language);
  std::string content, error;
  if (!qumo::host::ReadWholeFile(path, &content, &error)) {
    syslog(LOG_ERR,
           "StringBundle: cannot read the texts of language %s from %s: %s",
           language.c_str(), path.c_str(), error.c_str());
    return {};
  }
  std::vector<std::string> problems;
  qumo::host::StringTable table =
      qumo::host::ParseStringsText(content, &problems);
  for (const std::string& problem : problems) {
    syslog(LOG_WARNING, "StringBundle: %s: %s; ignored", path.c_str(),
           problem.c_str());
  }
  return table;
}

}  // namespace

StringBundle::StringBundle(const char* section1, const char* section2,
                           const char* section3, const char* section4,
                           const char* section5, const char* section6)
    : texts_(new Texts) {
  qumo::host::StringTable table = LoadLanguage(kLanguage);
  const char* names[] = {section1, section2, section3,
                         section4, section5, section6};
  for (const char* name : names) {
    if (name == nullptr) break;
    texts_->sections.emplace_back(name, std::move(table[name]));
  }
}

StringBundle::~StringBundle() { delete texts_; }

const char* StringBundle::Text(const char* key, const char* section) const {
  if (key == nullptr) return kNoText;
  const bool restricted = section != nullptr && *section != '\0';
  for (const auto& [name, texts] : texts_->sections) {
    if (restricted && name != section) continue;
    const auto found = texts.find(key);
    if (found != texts.end()) return found->second.c_str();
  }
  return kNoText;
}
