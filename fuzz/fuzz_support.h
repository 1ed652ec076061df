// What the fuzz targets share: a throwaway state root, a check that stops
// the run with a message, and the system log lines the code under test
// writes.
#ifndef QUMO_FUZZ_FUZZ_SUPPORT_H_
#define QUMO_FUZZ_FUZZ_SUPPORT_H_

#include <string>
#include <vector>

namespace qumo_fuzz {

// Stops the run (a finding) with |what| when |condition| is false.
void Check(bool condition, const char* what);
void Check(bool condition, const std::string& what);

// Creates a fresh state root, makes QUMO_ROOT name it and removes it again
// when the process exits normally. Kept in memory (/dev/shm) when it can
// be, so that the stores' syncs cost little. Returns its path.
std::string MakeStateRoot(const char* name);

// The names in the state root's tmp directory that begin with "qumolog":
// the log reader's temporary files, which must never outlive a request.
std::vector<std::string> LeftoverLogFiles(const std::string& root);

// The system log lines written since the last call, formatted.
std::vector<std::string> TakeSyslogLines();

// Checks that every line taken since the last call begins with a source
// file name of the module and a line number ("dr_log.cpp:123 "), as each of
// the module's lines must.
void CheckModuleSyslogLines();

}  // namespace qumo_fuzz

#endif  // QUMO_FUZZ_FUZZ_SUPPORT_H_
