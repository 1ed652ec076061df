// The host's codes as the documents give them: each document that lists
// them (docs/http-api.md, the OpenAPI description, the console's sentences)
// lists exactly the codes of host_codes.h, the one list. A document that
// lists them is one row of kDocuments, with the function that reads its
// codes.
#include "host_codes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using Codes = std::set<int>;

std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::string(QUMO_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The codes below 1000 in the first column of the Markdown table that
// follows the first line holding |marker| (its rows "| CODE | ...", with
// any indentation); the rows of codes from 1000 on are the module's.
Codes HostCodesOfTableAfter(const std::string& text,
                            const std::string& marker) {
  Codes codes;
  const size_t at = text.find(marker);
  if (at == std::string::npos) return codes;
  std::istringstream lines(text.substr(at));
  std::string line;
  std::getline(lines, line);
  static const std::regex row(R"(^\s*\|\s*(\d+)\s*\|)");
  bool in_table = false;
  while (std::getline(lines, line)) {
    const bool table_line = line.find('|') != std::string::npos &&
                            line.find_first_not_of(" \t") == line.find('|');
    if (!table_line) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    std::smatch match;
    if (std::regex_search(line, match, row)) {
      const int code = std::stoi(match[1]);
      if (code < 1000) codes.insert(code);
    }
  }
  return codes;
}

Codes HttpApiCodes(const std::string& text) {
  return HostCodesOfTableAfter(text, "Host error codes");
}

Codes OpenApiCodes(const std::string& text) {
  return HostCodesOfTableAfter(text, "**Error codes.**");
}

// The codes that have a sentence in the console: the keys ("  101: ...")
// of its object HOST_ERRORS, up to the line that closes it.
Codes ConsoleCodes(const std::string& text) {
  Codes codes;
  const size_t at = text.find("export const HOST_ERRORS = {");
  if (at == std::string::npos) return codes;
  std::istringstream lines(text.substr(at));
  std::string line;
  std::getline(lines, line);
  static const std::regex key(R"(^\s*(\d+)\s*:)");
  while (std::getline(lines, line) && line.rfind("};", 0) != 0) {
    std::smatch match;
    if (std::regex_search(line, match, key)) codes.insert(std::stoi(match[1]));
  }
  return codes;
}

const struct {
  const char* file;
  Codes (*codes)(const std::string& text);
} kDocuments[] = {
    {"docs/http-api.md", HttpApiCodes},
    {"docs/openapi.yaml", OpenApiCodes},
    {"web/messages.js", ConsoleCodes},
};

TEST(HostCodesTest, EachDocumentListsTheHostsCodes) {
  const Codes expected(std::begin(qumo::webapi::kHostCodes),
                       std::end(qumo::webapi::kHostCodes));
  ASSERT_FALSE(expected.empty());
  for (const auto& document : kDocuments) {
    SCOPED_TRACE(document.file);
    const std::string text = SourceFile(document.file);
    ASSERT_FALSE(text.empty()) << "cannot read " << document.file;
    EXPECT_EQ(document.codes(text), expected);
  }
}

TEST(HostCodesTest, ATableIsReadUpToItsEnd) {
  const std::string text =
      "Some codes:\n\n"
      "| code | meaning |\n"
      "|---|---|\n"
      "| 101 | one |\n"
      "  | 102 | two, indented |\n"
      "| 1001 | the module's |\n"
      "\n"
      "| 103 | another table |\n";
  EXPECT_EQ(HostCodesOfTableAfter(text, "Some codes"), Codes({101, 102}));
  EXPECT_EQ(HostCodesOfTableAfter(text, "no such marker"), Codes());
}

TEST(HostCodesTest, TheConsolesCodesAreTheKeysOfItsObject) {
  const std::string text =
      "const OTHER = {\n  999: 'not this one',\n};\n"
      "export const HOST_ERRORS = {\n"
      "  101: 'the request did not say which API',\n"
      "  113: 'the records that match would take more memory: 1000',\n"
      "};\n"
      "const LATER = {\n  102: 'nor this one',\n};\n";
  EXPECT_EQ(ConsoleCodes(text), Codes({101, 113}));
  EXPECT_EQ(ConsoleCodes("const HOST = {};"), Codes());
}

}  // namespace
