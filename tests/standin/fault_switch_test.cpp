// The fault switch and the error state: every switchable function fails as
// its contract says, or returns the result its entry gives, records
// QUMO_ERR_FAULT_INJECTED and changes nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "qumo_retention.h"
#include "qumo_snapshot.h"
#include "tests/support/log_dump.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/state_root.h"

namespace {

// Names the same target as kPolicy and kTimezone below, so the read functions would find the
// stored records if a switched call got through to the store.
constexpr char kTargetId[] = "{\"prefix\":\"Share#\",\"name\":\"s1\"}";
constexpr char kPolicy[] =
    "{\"prefix\":\"Share#\",\"name\":\"s1\",\"hourly\":2}";
constexpr char kTimezone[] =
    "{\"prefix\":\"Share#\",\"name\":\"s1\",\"posixTz\":\"UTC0\"}";

// Every file and directory under |directory| with its content.
void Snapshot(const std::string& directory,
              std::map<std::string, std::string>* tree) {
  // A directory that cannot be opened adds nothing of its own, so a missing top directory gives an
  // empty map rather than an error.
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Without this skip the recursion would descend into the directory itself and its parent and
    // never end.
    if (name == "." || name == "..") continue;
    const std::string path = directory + "/" + name;
    struct stat status;
    // lstat does not follow links, so a link to a directory is not descended into and a loop of
    // links cannot trap the walk.
    if (lstat(path.c_str(), &status) != 0) continue;
    // Directories get a fixed text as their content, so that an empty directory made or removed by
    // a call also shows when two trees are compared.
    if (S_ISDIR(status.st_mode)) {
      (*tree)[path] = "directory";
      Snapshot(path, tree);
    } else {
      (*tree)[path] = qumo::test::ReadFile(path);
    }
  }
  closedir(dir);
}

// The get and delete callbacks receive only a name and no context pointer, so the count has to
// live outside the test. It is shared by all callbacks here and must be set to 0 before each call
// that is checked.
int calls_of_callbacks = 0;
// The comma operator counts the call first and then returns 0.
int CountingGet(const char*) { return ++calls_of_callbacks, 0; }
int CountingDelete(const char*) { return ++calls_of_callbacks, 0; }
void CountingVisit(const char*, void*) { ++calls_of_callbacks; }

// Each test gets a new fixture and with it a new state root, so state made in one test does not
// reach another. Tests that need stored state call Populate first; the others start with the bare
// root.
class FaultSwitchTest : public ::testing::Test {
 protected:
  // Something of every kind of state, for a fault to leave alone.
  void Populate() {
    ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 100, "u", "e"), 0);
    ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(kPolicy), 0);
    ASSERT_EQ(QUMORETENTIONJsonSetPolicyTimezone(kTimezone), 0);
    ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "s1"), 0);
    ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_LUN, "l1"), 0);
    ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_VOLUME, "v1"), 0);
    // Gives the key a stored value: a read that ran would copy 10 into the caller's buffer, and
    // the set that is tried with "1" would change this file.
    root_.WriteFile("etc.defaults/qumoinfo.conf", "max_snapshot_per_lun=10\n");
    // This call also creates the file, which the dump tests rely on when they check whether it is
    // still there after a dump.
    ASSERT_EQ(NUBCFileITmpName("/tmp/qumolog", dump_file_, sizeof(dump_file_)),
              0);
  }

  qumo::test::ScopedStateRoot root_;
  // Holds the path of the current dump file. Row lambdas read it only when they run, so a name
  // made anew just before a call is the one that call uses.
  char dump_file_[4096] = {};
};

// Runs a table of calls, each under a fault for its own function, and compares the whole state
// root before and after. The arguments are chosen so that a call that slipped past the switch
// would tend to leave a trace: a changed record, a filled buffer or a counted callback.
TEST_F(FaultSwitchTest, EverySwitchableFunctionFailsWithoutSideEffects) {
  Populate();
  // The buffer and the text pointer are shared by the rows and never reset, so a write by one row
  // makes the checks fail from that row on.
  char buffer[4096] = "untouched";
  char* text = nullptr;
  // Despite its name the stream holds one complete record: four one-character fields, three tabs
  // and a newline make the 8 bytes. An import that ran would therefore add to the log. Mode "r"
  // only reads, which is why the const_cast on a literal is acceptable.
  FILE* empty_import = fmemopen(const_cast<char*>("1\t1\tu\te\n"), 8, "r");
  struct Row {
    const char* function;
    std::function<long long()> call;
    // Wide enough for every call in the table, as the log import returns long long; an int result
    // of -1 widens to the same -1.
    long long failure;
    bool removes_dump_file;  // the dump contract: a failed dump leaves no file
  };
  const Row rows[] = {
      {"NUBCFileGetKeyValue",
       [&] {
         return NUBCFileGetKeyValue("/etc.defaults/qumoinfo.conf",
                                    "max_snapshot_per_lun", buffer, 64, 0);
       },
       -1, false},
      {"NUBCFileITmpName",
       [&] { return NUBCFileITmpName("/tmp/qumolog", buffer, sizeof(buffer)); },
       -1, false},
      {"NUBCProcForkChildNoWait", [] { return NUBCProcForkChildNoWait(); }, -1,
       false},
      {"NUBCUnicodeUTF8StrUpper",
       [&] { return NUBCUnicodeUTF8StrUpper("abc", buffer, sizeof(buffer)); },
       -1, false},
      {"QUMOLogFilePathGet",
       [&] {
         return QUMOLogFilePathGet(QUMO_LOG_KIND_DR, buffer, sizeof(buffer));
       },
       -1, false},
      {"QUMOLogGet1",
       [&] { return QUMOLogGet1(QUMO_LOG_KIND_DR, dump_file_, "enu"); }, -1,
       true},
      {"QUMOLogClean", [] { return QUMOLogClean(QUMO_LOG_KIND_DR); }, -1,
       false},
      {"QUMORETENTIONJsonGetPolicyInfo",
       [&] { return QUMORETENTIONJsonGetPolicyInfo(kTargetId, &text); }, -1,
       false},
      {"QUMORETENTIONJsonGetPolicyTimezone",
       [&] { return QUMORETENTIONJsonGetPolicyTimezone(kTargetId, &text); }, -1,
       false},
      {"QUMORETENTIONJsonSetPolicyInfo",
       [] {
         // Asks for 9 hourly where Populate stored 2, so a write that went through would differ
         // from the stored policy.
         return QUMORETENTIONJsonSetPolicyInfo(
             "{\"prefix\":\"Share#\",\"name\":\"s1\",\"hourly\":9}");
       },
       -1, false},
      {"QUMORETENTIONJsonSetPolicyTimezone",
       [] {
         return QUMORETENTIONJsonSetPolicyTimezone(
             "{\"prefix\":\"Share#\",\"name\":\"s1\",\"posixTz\":\"X\"}");
       },
       -1, false},
      {"QUMORETENTIONRunPolicy",
       [] {
         return QUMORETENTIONRunPolicy("Share#", "s1", CountingGet,
                                       CountingDelete, 0);
       },
       -1, false},
      {"QUMORETAINERShareRetentionTargetGet",
       [] { return QUMORETAINERShareRetentionTargetGet("s1"); }, -1, false},
      {"QUMORETAINERShareRetentionTargetDelete",
       [] { return QUMORETAINERShareRetentionTargetDelete("s1"); }, -1, false},
      {"QUMORETAINERiSCSIRetentionTargetGet",
       [] { return QUMORETAINERiSCSIRetentionTargetGet("l1"); }, -1, false},
      {"QUMORETAINERiSCSIRetentionTargetDelete",
       [] { return QUMORETAINERiSCSIRetentionTargetDelete("l1"); }, -1, false},
      {"QUMORETAINERVolumeRetentionTargetGet",
       [] { return QUMORETAINERVolumeRetentionTargetGet("v1"); }, -1, false},
      {"QUMORETAINERVolumeRetentionTargetDelete",
       [] { return QUMORETAINERVolumeRetentionTargetDelete("v1"); }, -1, false},
      {"QUMOApplianceRootGet",
       [&] { return QUMOApplianceRootGet(buffer, sizeof(buffer)); }, -1, false},
      {"QUMOAppliancePathResolve",
       [&] { return QUMOAppliancePathResolve("/etc", buffer, sizeof(buffer)); },
       -1, false},
      {"QUMOApplianceTmpLeftoversRemove",
       [] { return QUMOApplianceTmpLeftoversRemove(); }, -1, false},
      {"QUMOApplianceDirectoryOpen",
       [] { return QUMOApplianceDirectoryOpen("/serve", 0700); }, -1, false},
      {"QUMOApplianceKeyValueSet",
       [] {
         return QUMOApplianceKeyValueSet("/etc.defaults/qumoinfo.conf",
                                         "max_snapshot_per_lun", "1");
       },
       -1, false},
      {"QUMOLogAppend",
       [] { return QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 1, "u", "e"); }, -1,
       false},
      {"QUMOLogImport",
       [&] { return QUMOLogImport(QUMO_LOG_KIND_DR, empty_import, nullptr); },
       -1, false},
      {"QUMOTargetAdd", [] { return QUMOTargetAdd(QUMO_TARGET_SHARE, "new"); },
       -1, false},
      {"QUMOTargetRemove",
       [] { return QUMOTargetRemove(QUMO_TARGET_SHARE, "s1"); }, -1, false},
      {"QUMOTargetList",
       [] { return QUMOTargetList(QUMO_TARGET_SHARE, CountingVisit, nullptr); },
       -1, false},
      {"QUMORetentionRunsJsonGet",
       [&] { return QUMORetentionRunsJsonGet(&text); }, -1, false},
      {"QUMORetentionRawRecordSet",
       [] {
         return QUMORetentionRawRecordSet(QUMO_RETENTION_POLICY_RECORD,
                                          "Share#", "s1", "raw");
       },
       -1, false},
      {"QUMOLogAppendOnce",
       [] { return QUMOLogAppendOnce(QUMO_LOG_KIND_DR, "k", 1, 1, "u", "e"); },
       -1, false},
      {"QUMORetentionTargetJsonGet",
       [&] {
         return QUMORetentionTargetJsonGet(QUMO_TARGET_SHARE, "s1", &text);
       },
       -1, false},
      {"QUMOZoneCheck",
       [&] { return QUMOZoneCheck("../x", buffer, sizeof(buffer)); }, -1,
       false},
      {"QUMOZoneLocalTimes",
       [] {
         const time_t when = 0;
         QUMOLocalTime local = {};
         // 77 marks the result as unwritten. If the function fills it in, the lambda returns 0
         // instead of the real result, and the comparison with -1 fails.
         local.year = 77;
         const int result = QUMOZoneLocalTimes("UTC0", &when, 1, &local);
         return local.year == 77 ? result : 0;
       },
       -1, false},
      {"QUMOZoneTimeOfLocal",
       [] {
         // The same marker as for the local times: a changed value turns the row's result into 0,
         // which is not the expected -1.
         time_t when = 77;
         const int result = QUMOZoneTimeOfLocal("UTC0", 0, 0, &when);
         return when == 77 ? result : 0;
       },
       -1, false},
      {"QUMOZonesList",
       [] {
         return QUMOZonesList(
             0,
             [](const char*, const char*, long, const char*, void*) {
               // A lambda without captures is needed to convert to the plain function pointer, so
               // it counts through the shared global.
               ++calls_of_callbacks;
             },
             nullptr);
       },
       -1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.function);
    // Must come before the first snapshot; made later, the new file would count as a change caused
    // by the call.
    if (row.removes_dump_file && access(dump_file_, F_OK) != 0) {
      ASSERT_EQ(
          NUBCFileITmpName("/tmp/qumolog", dump_file_, sizeof(dump_file_)), 0);
    }
    std::map<std::string, std::string> before, after;
    Snapshot(root_.path(), &before);
    // The expected tree lacks the dump file, as a failed dump removes it. The erase takes effect
    // only because the key is the path as Snapshot spells it.
    if (row.removes_dump_file) before.erase(dump_file_);
    calls_of_callbacks = 0;
    long long result;
    {
      // Puts the name between an unrelated one and a trailing comma, so the list is also searched
      // past its first entry. The inner block ends the fault right after the call.
      qumo::test::ScopedFault fault(std::string("Other,") + row.function + ",");
      result = row.call();
    }
    EXPECT_EQ(result, row.failure);
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_FAULT_INJECTED);
    EXPECT_STRNE(NUBCErrorGetFile(), "");
    EXPECT_GT(NUBCErrorGetLine(), 0);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(calls_of_callbacks, 0);
    Snapshot(root_.path(), &after);
    // Comparing the maps covers paths and contents, so a file that was created, removed or
    // rewritten fails the row.
    EXPECT_EQ(after, before);
  }
  fclose(empty_import);
}

// Entries are compared whole, with case and blanks counting: " QUMOLogClean" does not switch
// QUMOLogClean. The log may be empty here, since a clean that is not switched is expected to
// return 0 either way.
TEST_F(FaultSwitchTest, OnlyExactNamesInTheListFail) {
  struct Case {
    const char* name;
    const char* list;
    bool fails;
  };
  const Case cases[] = {
      {"alone", "QUMOLogClean", true},
      {"among others", "A,QUMOLogClean,B", true},
      {"trailing comma", "QUMOLogClean,", true},
      {"prefix of the name", "QUMOLog", false},
      {"longer name", "QUMOLogCleanAll", false},
      {"with a space", " QUMOLogClean", false},
      {"other case", "qumologclean", false},
      {"empty list", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qumo::test::ScopedFault fault(c.list);
    EXPECT_EQ(QUMOLogClean(QUMO_LOG_KIND_DR), c.fails ? -1 : 0);
  }
}

// An entry of the form name=number makes the function return that number. A malformed entry is
// passed over, and the clean then really runs.
TEST_F(FaultSwitchTest, EntryWithAResultReturnsItAndChangesNothing) {
  struct Case {
    const char* name;
    const char* list;
    // False means the entry is ignored; the result column is then not read, and the checks expect
    // a plain success.
    bool switched;
    int result;  // when switched
  };
  // The search goes from left to right and stops at the first usable entry. In
  // "QUMOLogClean=x,QUMOLogClean=4,QUMOLogClean" the x is no number, so 4 is returned; with the
  // plain name in front, the result is -1 and the 4 is not reached. 2147483648 is one more than a
  // 32-bit int can hold, so that entry is ignored, while -2147483648 just fits.
  const Case cases[] = {
      {"positive", "QUMOLogClean=2", true, 2},
      {"zero", "QUMOLogClean=0", true, 0},
      {"negative", "QUMOLogClean=-7", true, -7},
      {"plus sign", "QUMOLogClean=+3", true, 3},
      {"smallest int", "QUMOLogClean=-2147483648", true, INT_MIN},
      {"among others", "A=1,QUMOLogClean=5,B", true, 5},
      {"first usable entry counts",
       "QUMOLogClean=x,QUMOLogClean=4,QUMOLogClean", true, 4},
      {"plain entry first", "QUMOLogClean,QUMOLogClean=4", true, -1},
      {"no number", "QUMOLogClean=", false, 0},
      {"not a number", "QUMOLogClean=two", false, 0},
      {"trailing text", "QUMOLogClean=1x", false, 0},
      {"blank before the number", "QUMOLogClean= 1", false, 0},
      {"beyond int", "QUMOLogClean=2147483648", false, 0},
      {"other name", "QUMOLogCleanAll=1", false, 0},
      {"blank before '='", "QUMOLogClean =1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps the log at exactly one record, whatever the case before did.
    qumo::test::ScopedStateRoot root;
    ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 100, "u", "kept"), 0);
    ASSERT_EQ(QUMOLogClean(QUMO_LOG_KIND_DR + 1), -1);  // a known error state
    const int before = NUBCErrGet();
    int result;
    {
      qumo::test::ScopedFault fault(c.list);
      result = QUMOLogClean(QUMO_LOG_KIND_DR);
    }
    // A clean that ran leaves only its own record.
    const std::vector<std::string> left = qumo::test::DumpDrLog().lines;
    // One record is right in both outcomes: a switched clean leaves "kept", and a real one
    // replaces it with its own entry. Only the text of the event, the last field, tells them
    // apart.
    ASSERT_EQ(left.size(), 1u);
    const std::string event = qumo::test::SplitTabs(left[0]).back();
    if (c.switched) {
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(NUBCErrGet(), QUMO_ERR_FAULT_INJECTED);
      EXPECT_EQ(event, "kept") << "a switched call changes nothing";
    } else {
      EXPECT_EQ(result, 0);
      // The earlier error code must survive both the successful clean and the successful dump, as
      // success does not reset the error state.
      EXPECT_EQ(NUBCErrGet(), before);
      EXPECT_EQ(event, "The disaster-recovery log was cleared.")
          << "the entry is ignored";
    }
  }
}

// Even a result of 0 or more from the switch comes without a text, so a caller under test meets a
// null pointer there although a record is stored.
TEST_F(FaultSwitchTest, ReadWithAResultHandsNothingOut) {
  Populate();
  const struct {
    const char* list;
    int (*read)(const char*, char**);
    int result;
  } cases[] = {
      {"QUMORETENTIONJsonGetPolicyInfo=2", QUMORETENTIONJsonGetPolicyInfo, 2},
      {"QUMORETENTIONJsonGetPolicyInfo=0", QUMORETENTIONJsonGetPolicyInfo, 0},
      {"QUMORETENTIONJsonGetPolicyTimezone=2",
       QUMORETENTIONJsonGetPolicyTimezone, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    qumo::test::ScopedFault fault(c.list);
    char* text = nullptr;
    EXPECT_EQ(c.read(kTargetId, &text), c.result);
    EXPECT_EQ(text, nullptr) << "the stored record is not handed out";
  }
}

// The sign of the given result decides the fate of the file: 0 and 3 leave it in place and empty,
// -2 removes it like any failed dump.
TEST_F(FaultSwitchTest, DumpWithAResultLeavesTheCallersFile) {
  Populate();
  const struct {
    const char* list;
    int result;
    bool file_left;
  } cases[] = {{"QUMOLogGet1=0", 0, true},
               {"QUMOLogGet1=3", 3, true},
               {"QUMOLogGet1=-2", -2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // In the present order only the last case removes the file, so this matters once a case
    // follows a negative one. It has to stand before the fault is set.
    if (access(dump_file_, F_OK) != 0) {
      ASSERT_EQ(
          NUBCFileITmpName("/tmp/qumolog", dump_file_, sizeof(dump_file_)), 0);
    }
    qumo::test::ScopedFault fault(c.list);
    EXPECT_EQ(QUMOLogGet1(QUMO_LOG_KIND_DR, dump_file_, "enu"), c.result);
    EXPECT_EQ(access(dump_file_, F_OK) == 0, c.file_left);
    // For the negative case the file is gone, so this relies on ReadFile giving an empty string
    // for a missing file.
    EXPECT_EQ(qumo::test::ReadFile(dump_file_), "") << "nothing is written";
  }
  unlink(dump_file_);
}

// Populate is left out on purpose of the values checked: with no configured maximum in the root,
// the three limits fall back to the default.
TEST_F(FaultSwitchTest, FunctionsThatCannotFailIgnoreTheSwitch) {
  qumo::test::ScopedFault fault(
      "QUMOShareSnapMaximumGet,QUMOiSCSISnapshotQuantityLimitGet,"
      "QUMOVolumeSnapMaximumGet,QUMOLogConvertTime1");
  // The conversion gives local time, so the zone is fixed to make second 0 read as midnight.
  qumo::test::ScopedEnv tz("TZ", "UTC0");
  EXPECT_EQ(QUMOShareSnapMaximumGet(), QUMO_SNAPSHOT_DEFAULT_MAX);
  EXPECT_EQ(QUMOiSCSISnapshotQuantityLimitGet(), QUMO_SNAPSHOT_DEFAULT_MAX);
  EXPECT_EQ(QUMOVolumeSnapMaximumGet(), QUMO_SNAPSHOT_DEFAULT_MAX);
  EXPECT_STREQ(QUMOLogConvertTime1(0), "1970/01/01 00:00:00");
}

TEST_F(FaultSwitchTest, ErrorStateKeepsTheLastFailureThroughSuccesses) {
  char value[64];
  ASSERT_EQ(NUBCFileGetKeyValue("/etc/none.conf", "k", value, sizeof(value), 0),
            -1);
  // The line is only compared with itself later, so edits to the library that move it do not break
  // the test.
  const int line = NUBCErrorGetLine();
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_IO);
  EXPECT_STREQ(NUBCErrorGetFile(), "key_value_file.cpp");
  // A success in between must leave code and line as the failed read set them.
  ASSERT_EQ(QUMOLogClean(QUMO_LOG_KIND_DR), 0);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_IO);
  EXPECT_EQ(NUBCErrorGetLine(), line);
  {
    qumo::test::ScopedFault fault("QUMOLogClean");
    ASSERT_EQ(QUMOLogClean(QUMO_LOG_KIND_DR), -1);
  }
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_FAULT_INJECTED);
  // The file name differs from the one recorded above, which shows that a new failure replaces the
  // place as well as the code.
  EXPECT_STREQ(NUBCErrorGetFile(), "log_store.cpp");
}

}  // namespace

// The fixture stays visible here, as names in an unnamed namespace can be used in the rest of the
// same source file.
TEST_F(FaultSwitchTest, DelayedFunctionIsSlowAndThenWorks) {
  Populate();
  struct Case {
    const char* name;
    const char* delay;
    const char* fail;
    // Only a lower limit is checked, since a loaded machine may take any amount of time longer.
    long at_least_ms;
    int result;
  };
  // The delay also applies to a call that is switched to fail: it waits 150 ms and then returns
  // -1. A delay for another function, or one without a number, leaves the result as it is.
  const Case cases[] = {
      {"delayed, then done", "QUMOLogClean=150", "", 150, 0},
      {"delayed, then failed", "QUMOLogClean=150", "QUMOLogClean", 150, -1},
      {"another function delayed", "QUMOLogGet1=150", "", 0, 0},
      {"no number", "QUMOLogClean", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qumo::test::ScopedEnv delay("QUMO_DELAY", c.delay);
    qumo::test::ScopedFault fault(c.fail);
    timespec start;
    timespec end;
    // The monotonic clock is not moved when the system time is set, so the difference is real
    // elapsed time.
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_EQ(QUMOLogClean(QUMO_LOG_KIND_DR), c.result);
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond part may be negative and then corrects the seconds: from 1.900 s to 2.060 s
    // gives 1000 - 840 = 160 ms.
    const long elapsed_ms = (end.tv_sec - start.tv_sec) * 1000 +
                            (end.tv_nsec - start.tv_nsec) / 1000000;
    EXPECT_GE(elapsed_ms, c.at_least_ms);
  }
}
