// Reading what the stand-in and the host program hand back, for tests that
// compare it: JSON texts, error answers and the record of retention runs.
#ifndef QUMO_TESTS_SUPPORT_APPLIANCE_RECORDS_H_
#define QUMO_TESTS_SUPPORT_APPLIANCE_RECORDS_H_

#include <json/value.h>

#include <string>

namespace qumo::test {

// |text| parsed as JSON; a text that is not JSON fails the current test
// and gives null.
Json::Value ParseJson(const std::string& text);

// The host's answer for the error |code|, as one JSON text.
std::string ErrorAnswer(int code);

// The stand-in's record of retention runs, oldest first, as a JSON array.
Json::Value RetentionRuns();

// The record of runs once it holds |count| runs whose log records are
// written, or as it is after a generous bound: a run that never comes, or
// never logs, shows as a short record or one not "logged".
Json::Value WaitForRetentionRuns(Json::ArrayIndex count);

// "[0xCODE FILE:LINE]" as the error state of the stand-in reads now, as the
// module ends the line of a failed call.
std::string ErrorStatePlace();

// |text| with the file and line of a final "[0xCODE FILE:LINE]" written as
// "FILE:LINE", for failures whose place is the stand-in's own business.
std::string MaskErrorPlace(const std::string& text);

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_APPLIANCE_RECORDS_H_
