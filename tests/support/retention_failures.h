// The failure rows of the retention methods, one table for every layer
// that runs them (retention_failures.json, also read by the end-to-end
// tests): the request, the fault switched on, the answer and the module's
// lines. Each layer checks what it adds to the answer and the lines.
#ifndef QUMO_TESTS_SUPPORT_RETENTION_FAILURES_H_
#define QUMO_TESTS_SUPPORT_RETENTION_FAILURES_H_

#include <json/value.h>

#include <string>
#include <vector>

#include "tests/support/state_root.h"

namespace qumo::test {

struct RetentionFailure {
  std::string label;
  std::string method;  // "get", "get_timezone", "set" or "set_timezone"
  Json::Value params;  // an object of the parameters as JSON values
  std::string fault;   // QUMO_FAIL for the request; empty: none
  int code;            // the error answer; 0: success with null data
  // "FILE TEXT"; one that ends in kInjectedPlace names the injected fault.
  std::vector<std::string> lines;
  // The policy record of the fixture's LUN that the row leaves stored;
  // null: the row stores nothing.
  Json::Value stored;
};

// How the table writes the place of a fault the switch injected.
constexpr char kInjectedPlace[] = "[0x00FF FILE:LINE]";

// The rows of the table, in its order; a table that cannot be read fails
// the current test and gives no rows.
std::vector<RetentionFailure> RetentionFailures();

// Fills |root| with what every row runs on: the targets, the stored
// records (damaged ones among them) and the configuration.
void WriteRetentionFixture(const ScopedStateRoot& root);

// The fixture's record |record| ("policy" or "timezone") of the LUN |name|,
// as stored.
std::string FixtureRecord(const std::string& record, const std::string& name);

// |line| of the table with |place| ("[0xCODE FILE:LINE]") for the injected
// place it ends in; any other line unchanged.
std::string WithInjectedPlace(const std::string& line,
                              const std::string& place);

// |lines| (the module's lines a layer got for |row|) with the place of each
// failure that the table masks as the stand-in's own business (a final
// "[0xCODE FILE:LINE]" that is not kInjectedPlace) masked as well.
std::vector<std::string> MaskedAsTheTable(const RetentionFailure& row,
                                          std::vector<std::string> lines);

// |params| as the host program's NAME=VALUE arguments, typed back by the
// host into the same values: a text that would read as JSON is sent as a
// JSON string, any other text as it is, a number as its JSON text.
std::vector<std::string> HostArguments(const Json::Value& params);

// The host's answer to |row|, as one JSON value.
Json::Value HostAnswer(const RetentionFailure& row);

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_RETENTION_FAILURES_H_
