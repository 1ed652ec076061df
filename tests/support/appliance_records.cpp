#include "tests/support/appliance_records.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/support/wait.h"

namespace qumo::test {

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    ADD_FAILURE() << "not JSON: [" << text << "]: " << errors;
    return Json::Value();
  }
  return value;
}

std::string ErrorAnswer(int code) {
  return R"({"success":false,"error":{"code":)" + std::to_string(code) + "}}";
}

Json::Value RetentionRuns() {
  char* text = nullptr;
  EXPECT_EQ(0, QUMORetentionRunsJsonGet(&text));
  // A null text is read as an empty array, so a failed call is reported once and not again as bad
  // JSON.
  const Json::Value runs = ParseJson(text != nullptr ? text : "[]");
  free(text);
  return runs;
}

namespace {

// True when |runs| holds |count| runs and each has its log record written.
bool RunsDone(const Json::Value& runs, Json::ArrayIndex count) {
  // More runs than asked for also count as done.
  if (runs.size() < count) return false;
  for (const Json::Value& run : runs) {
    // A run without a "logged" member counts as logged; only an explicit false keeps the wait
    // going.
    if (!run.get("logged", true).asBool()) return false;
  }
  return true;
}

}  // namespace

Json::Value WaitForRetentionRuns(Json::ArrayIndex count) {
  Json::Value runs;
  // Each poll overwrites |runs|, so the last reading is returned even when the wait gives up.
  WaitUntil([&] {
    runs = RetentionRuns();
    return RunsDone(runs, count);
  });
  return runs;
}

std::string ErrorStatePlace() {
  char code[16];
  snprintf(code, sizeof(code), "[0x%04X ", static_cast<unsigned>(NUBCErrGet()));
  return code + std::string(NUBCErrorGetFile()) + ":" +
         std::to_string(NUBCErrorGetLine()) + "]";
}

std::string MaskErrorPlace(const std::string& text) {
  const size_t open = text.rfind("[0x");
  // The "[0x", four digits and a space take 8 characters, and at least one more must follow.
  // "[0x0200 a.cpp:12]" becomes "[0x0200 FILE:LINE]".
  if (open == std::string::npos || text.size() < open + 9 ||
      text.back() != ']') {
    return text;
  }
  return text.substr(0, open + 8) + "FILE:LINE]";
}

}  // namespace qumo::test
