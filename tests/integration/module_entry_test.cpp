// The built plug-in as the host sees it: the file loads, exports exactly its
// table function, its table and its handlers, and the table lists the seven
// methods.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/state_root.h"
#include "webapi_module.h"

namespace {

// Checks the built plug-in from outside, as a loaded shared object and through the host program.
// The fixture opens the module afresh for each of its tests and closes it afterwards; those tests
// reach everything through `dlsym` on that handle and walk the table up to its null entry. The
// remaining tests need no handle: one reads the file's dynamic symbols with `nm`, the other runs
// the host once per method and inspects its error output. Adding, renaming or retyping a handler
// means changing both the expected table and the expected export set.
class LoadedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // `RTLD_NOW` resolves undefined functions at load, so a missing one fails here and not at its
    // first call. `RTLD_LOCAL` keeps the module's symbols out of the global scope, so lookups have
    // to go through `handle_`.
    handle_ = dlopen(qumo::test::ModuleFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle can still be
    // null here.
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(LoadedModule, TableFunctionReturnsTheExportedTableEveryTime) {
  auto get_table =
      reinterpret_cast<GetAPITableFunc>(dlsym(handle_, QUMO_API_TABLE_SYMBOL));
  ASSERT_NE(get_table, nullptr) << dlerror();
  void* table = dlsym(handle_, "gTable");
  ASSERT_NE(table, nullptr) << dlerror();
  // `dlsym` gives the address of the table object itself, so returning a copy with equal contents
  // would fail.
  EXPECT_EQ(static_cast<const void*>(get_table()), table);
  EXPECT_EQ(get_table(), get_table());
}

TEST_F(LoadedModule, TableListsTheSevenMethodsThenTheTerminator) {
  auto get_table =
      reinterpret_cast<GetAPITableFunc>(dlsym(handle_, QUMO_API_TABLE_SYMBOL));
  ASSERT_NE(get_table, nullptr) << dlerror();
  struct Expected {
    const char* api;
    const char* method;
    const char* handler_symbol;
  };
  // Order matters, as entries are compared by position. The handlers have C++ linkage, so `dlsym`
  // needs their mangled names, which encode the parameter types too.
  const std::vector<Expected> expected = {
      {"QUMO.DisasterRecovery.Log", "list",
       "_Z12DRLogList_v1PN4QUMO10APIRequestEPNS_11APIResponseE"},
      {"QUMO.DisasterRecovery.Log", "export",
       "_Z14DRLogExport_v1PN4QUMO10APIRequestEPNS_11APIResponseE"},
      {"QUMO.DisasterRecovery.Log", "clear",
       "_Z13DRLogClear_v1PN4QUMO10APIRequestEPNS_11APIResponseE"},
      {"QUMO.DisasterRecovery.Retention", "get",
       "_Z17DRRetentionGet_v1PN4QUMO10APIRequestEPNS_11APIResponseE"},
      {"QUMO.DisasterRecovery.Retention", "get_timezone",
       "_Z25DRRetentionGetTimezone_v1PN4QUMO10APIRequestEPNS_11APIResponseE"},
      {"QUMO.DisasterRecovery.Retention", "set",
       "_Z17DRRetentionSet_v1PN4QUMO10APIRequestEPNS_11APIResponseE"},
      {"QUMO.DisasterRecovery.Retention", "set_timezone",
       "_Z25DRRetentionSetTimezone_v1PN4QUMO10APIRequestEPNS_11APIResponseE"},
  };
  const APITableEntry* entry = get_table();
  size_t count = 0;
  for (; entry->api != nullptr; ++entry, ++count) {
    // Guards the indexing below: an eighth entry arrives with count 7, and 7 < 7 stops the test
    // before it reads past the vector.
    ASSERT_LT(count, expected.size()) << "more entries than methods";
    SCOPED_TRACE(expected[count].method);
    EXPECT_STREQ(entry->api, expected[count].api);
    EXPECT_EQ(entry->version, 1);
    EXPECT_STREQ(entry->method, expected[count].method);
    EXPECT_EQ(reinterpret_cast<void*>(entry->handler),
              dlsym(handle_, expected[count].handler_symbol));
    // A null handler would equal the null that `dlsym` returns for a missing symbol, so the
    // comparison above is not enough alone.
    EXPECT_NE(entry->handler, nullptr);
  }
  // Catches a table that is too short: with six entries the loop ends quietly at count 6.
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(entry->version, 0);
  EXPECT_EQ(entry->method, nullptr);
  EXPECT_EQ(entry->handler, nullptr);
}

TEST(ModuleExports, OnlyTheTableAndTheHandlersAreExported) {
  qumo::test::ProgramRun run;
  // `-D` reads the dynamic symbol table and `--defined-only` drops what the module merely imports.
  run.args = {"/usr/bin/nm", "-D", "--defined-only", qumo::test::ModuleFile()};
  const qumo::test::ProgramResult result = qumo::test::RunProgram(run);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::set<std::string> exported;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line such as "0000000000001a20 T GetAPITable" splits into address, type and name.
    fields >> address >> type >> name;
    // Absolute symbols are the version nodes of the linker script.
    if (type != "A" && !name.empty()) exported.insert(name);
  }
  const std::set<std::string> expected = {
      "GetAPITable",
      "gTable",
      "_Z12DRLogList_v1PN4QUMO10APIRequestEPNS_11APIResponseE",
      "_Z14DRLogExport_v1PN4QUMO10APIRequestEPNS_11APIResponseE",
      "_Z13DRLogClear_v1PN4QUMO10APIRequestEPNS_11APIResponseE",
      "_Z17DRRetentionGet_v1PN4QUMO10APIRequestEPNS_11APIResponseE",
      "_Z25DRRetentionGetTimezone_v1PN4QUMO10APIRequestEPNS_11APIResponseE",
      "_Z17DRRetentionSet_v1PN4QUMO10APIRequestEPNS_11APIResponseE",
      "_Z25DRRetentionSetTimezone_v1PN4QUMO10APIRequestEPNS_11APIResponseE",
  };
  EXPECT_EQ(exported, expected);
}

// The module's string bundle is built on first use, which only the export
// makes: with the strings file missing, only an export logs that it cannot
// be read.
TEST(ModuleStrings, OnlyTheExportReadsTheStringsFile) {
  // One state root serves all the cases, and nothing here creates its "no-strings" directory.
  const qumo::test::ScopedStateRoot root;
  const struct {
    const char* api;
    std::vector<std::string> params;
    bool reads_strings;
  } cases[] = {
      {"Retention", {"method=get", "type=Share", "name=projects"}, false},
      {"Log", {"method=list"}, false},
      {"Log", {"method=clear"}, false},
      {"Log", {"method=export", "exporttype=csv"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params[0]);
    std::vector<std::string> args = {
        std::string("api=QUMO.DisasterRecovery.") + c.api, "version=1"};
    args.insert(args.end(), c.params.begin(), c.params.end());
    const qumo::test::ProgramResult result = qumo::test::RunWebapi(
        args, {{"QUMO_STRINGS_DIR", root.Path("no-strings")}});
    // The export must succeed too, even though its strings cannot be read.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err.find("StringBundle: cannot read") != std::string::npos,
              c.reads_strings)
        << result.err;
  }
}

}  // namespace
