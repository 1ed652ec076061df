/*
 * Turns a JSON table of failure cases into rows for tests, sets up the state those rows run on,
 * and derives from a row the arguments to send and the answer to expect. The table is parsed
 * afresh on each call, so the functions share no state. A table that cannot be read, or a target
 * kind or record that is not found, is reported through gtest as a failure, and the function still
 * returns a value.
 */
#include "tests/support/retention_failures.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <fstream>
#include <memory>

#include "qumo_appliance.h"
#include "tests/support/appliance_records.h"

namespace qumo::test {
namespace {

Json::Value Table() {
  std::ifstream in(QUMO_RETENTION_FAILURES_FILE);
  Json::CharReaderBuilder builder;
  builder.strictMode(&builder.settings_);
  Json::Value table;
  std::string errors;
  // A file that did not open stops the test at |in|, before any parsing, and then |errors| is
  // still empty in the message.
  if (!in || !Json::parseFromStream(builder, in, &table, &errors)) {
    ADD_FAILURE() << "cannot read " << QUMO_RETENTION_FAILURES_FILE << ": "
                  << errors;
    // Looking up a member of a null value gives null and looping over it gives nothing, so callers
    // carry on without rows.
    return Json::Value();
  }
  return table;
}

int TargetKind(const std::string& kind) {
  if (kind == "Share") return QUMO_TARGET_SHARE;
  if (kind == "Lun") return QUMO_TARGET_LUN;
  if (kind == "Volume") return QUMO_TARGET_VOLUME;
  ADD_FAILURE() << "no target kind " << kind;
  return 0;
}

int RecordKind(const std::string& record) {
  return record == "policy" ? QUMO_RETENTION_POLICY_RECORD
                            : QUMO_RETENTION_TIMEZONE_RECORD;
}

// As the host reads a parameter: strict JSON, any value at the root.
bool ReadsAsJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder.strictMode(&builder.settings_);
  // strictMode accepts only an object or an array at the root. With this off, a bare 12 or true
  // counts as JSON too.
  builder["strictRoot"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value ignored;
  return reader->parse(text.data(), text.data() + text.size(), &ignored,
                       nullptr);
}

}  // namespace

std::vector<RetentionFailure> RetentionFailures() {
  const Json::Value table = Table();
  std::vector<RetentionFailure> rows;
  for (const Json::Value& row : table["rows"]) {
    // The values follow the order of the struct's fields; |lines| starts empty and is filled
    // below.
    RetentionFailure failure{row["label"].asString(),
                             row["method"].asString(),
                             row["params"],
                             row["fault"].asString(),
                             row["code"].asInt(),
                             {},
                             row["stored"]};
    for (const Json::Value& line : row["lines"]) {
      failure.lines.push_back(line.asString());
    }
    rows.push_back(failure);
  }
  // Without this, a test that loops over the rows would pass on an empty table, having run
  // nothing.
  EXPECT_FALSE(rows.empty()) << QUMO_RETENTION_FAILURES_FILE;
  return rows;
}

void WriteRetentionFixture(const ScopedStateRoot& root) {
  const Json::Value fixture = Table()["fixture"];
  for (const Json::Value& target : fixture["targets"]) {
    // A failed ASSERT_EQ leaves only this function, which must therefore return void; the caller
    // goes on unless it checks for the failure.
    ASSERT_EQ(0, QUMOTargetAdd(TargetKind(target["kind"].asString()),
                               target["name"].asCString()));
  }
  for (const Json::Value& record : fixture["records"]) {
    ASSERT_EQ(0, QUMORetentionRawRecordSet(
                     RecordKind(record["record"].asString()),
                     record["prefix"].asCString(), record["name"].asCString(),
                     record["text"].asCString()));
  }
  std::string config;
  for (const std::string& key : fixture["config"].getMemberNames()) {
    config += key + "=" + fixture["config"][key].asString() + "\n";
  }
  root.WriteFile("etc.defaults/qumoinfo.conf", config);
}

std::string FixtureRecord(const std::string& record, const std::string& name) {
  const Json::Value table = Table();
  for (const Json::Value& stored : table["fixture"]["records"]) {
    if (stored["record"] == record && stored["name"] == name) {
      return stored["text"].asString();
    }
  }
  ADD_FAILURE() << "the fixture holds no " << record << " of " << name;
  return "";
}

std::string WithInjectedPlace(const std::string& line,
                              const std::string& place) {
  const std::string masked = kInjectedPlace;
  // The length is compared first, because the subtraction would wrap around for a line shorter
  // than the place.
  if (line.size() < masked.size() ||
      line.compare(line.size() - masked.size(), masked.size(), masked) != 0) {
    return line;
  }
  return line.substr(0, line.size() - masked.size()) + place;
}

std::vector<std::string> MaskedAsTheTable(const RetentionFailure& row,
                                          std::vector<std::string> lines) {
  const std::string masked = "FILE:LINE]";
  // Lines are paired by position. Those beyond the shorter list stay as they are, so a wrong count
  // still shows when the caller compares.
  for (size_t i = 0; i < lines.size() && i < row.lines.size(); ++i) {
    const std::string& line = row.lines[i];
    const bool masks =
        line.size() >= masked.size() &&
        line.compare(line.size() - masked.size(), masked.size(), masked) == 0;
    // Replacing the injected place with nothing leaves a line equal only if it does not end in
    // that place. So a row line ending in "[0x0100 FILE:LINE]" gets its counterpart masked, while
    // one ending in "[0x00FF FILE:LINE]" does not, and the real place stays there to be compared.
    if (masks && WithInjectedPlace(line, "") == line) {
      lines[i] = MaskErrorPlace(lines[i]);
    }
  }
  return lines;
}

std::vector<std::string> HostArguments(const Json::Value& params) {
  std::vector<std::string> arguments;
  for (const std::string& name : params.getMemberNames()) {
    const Json::Value& value = params[name];
    if (!value.isString()) {
      EXPECT_TRUE(value.isNumeric())
          << name << ": a row sends texts and numbers";
      arguments.push_back(name + "=" + value.asString());
    } else if (ReadsAsJson(value.asString())) {
      // The text 12 sent bare would be read as a number; sent as "12" with its quotes, it comes
      // back as a text.
      arguments.push_back(name + "=" +
                          Json::valueToQuotedString(value.asCString()));
    } else {
      arguments.push_back(name + "=" + value.asString());
    }
  }
  return arguments;
}

Json::Value HostAnswer(const RetentionFailure& row) {
  return ParseJson(row.code == 0 ? R"({"success":true,"data":null})"
                                 : ErrorAnswer(row.code));
}

}  // namespace qumo::test
