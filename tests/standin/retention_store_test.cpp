// The retention library's records: policy and time zone texts per target,
// stored whole and replaced atomically.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "tests/standin/test_helpers.h"
#include "tests/support/state_root.h"

namespace {

using GetFunc = int (*)(const char*, char**);
using SetFunc = int (*)(const char*);

// Pairs a getter with the setter of the same record, so one test body can run over both kinds. The
// name is used for failure traces.
struct RecordKind {
  const char* name;
  GetFunc get;
  SetFunc set;
};

// The order matters: RawRecordIsHandedOutAsItIs walks this table beside its own list of record
// numbers, policy first and time zone second.
const RecordKind kRecordKinds[] = {
    {"policy", QUMORETENTIONJsonGetPolicyInfo, QUMORETENTIONJsonSetPolicyInfo},
    {"time zone", QUMORETENTIONJsonGetPolicyTimezone,
     QUMORETENTIONJsonSetPolicyTimezone},
};

// The stored text for |id|, "<none>" when nothing is stored, "<failed>" on
// failure.
std::string Get(GetFunc get, const char* id) {
  // Starts null so that a getter which sets the pointer although it reports 1 can be told from one
  // that leaves it alone.
  char* text = nullptr;
  const int result = get(id, &text);
  // Result 1 means nothing is stored. Problems come back as marker strings, so a caller's single
  // comparison with the expected text catches them too.
  if (result == 1) return text == nullptr ? "<none>" : "<text set anyway>";
  if (result != 0 || text == nullptr) return "<failed>";
  // The text belongs to the caller on success, so it is copied into a string and then released
  // with free.
  std::string copy = text;
  free(text);
  return copy;
}

class RetentionStoreTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no record set in one test is there in
  // the next.
  qumo::test::ScopedStateRoot root_;
};

TEST_F(RetentionStoreTest, NothingStoredReadsAsOneAndCreatesNothing) {
  for (const RecordKind& kind : kRecordKinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(Get(kind.get, "{\"prefix\":\"Share#\",\"name\":\"a\"}"),
              "<none>");
  }
  // A read must not create the state directory as a side effect. access gives 0 for an existing
  // path, so anything else means it is missing.
  EXPECT_NE(access(root_.Path("var").c_str(), F_OK), 0);
}

TEST_F(RetentionStoreTest, StoredTextComesBackExactlyAndPerTarget) {
  // Uneven spacing, escaped quotes, UTF-8 bytes and keys the store has no use for: parsing and
  // writing this text again would be likely to change it, and the comparison below would show
  // that.
  const std::string record =
      "{ \"name\" : \"caf\xc3\xa9 \\\"x\\\" 1\", \"prefix\":\"Share#\","
      "  \"hourly\": 12, \"extra\": [1, {\"a\": null}] }";
  for (const RecordKind& kind : kRecordKinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_EQ(kind.set(record.c_str()), 0);
    // The id has its keys in the other order and without spaces. The target is found by the parsed
    // prefix and name, not by comparing texts.
    EXPECT_EQ(
        Get(kind.get,
            "{\"prefix\":\"Share#\",\"name\":\"caf\xc3\xa9 \\\"x\\\" 1\"}"),
        record);
    EXPECT_EQ(Get(kind.get,
                  "{\"name\":\"caf\xc3\xa9 \\\"x\\\" 1\",\"prefix\":\"Lun#\"}"),
              "<none>")
        << "another kind's prefix is another target";
    // This name is the beginning of the stored one; a target must match by its whole name.
    EXPECT_EQ(Get(kind.get, "{\"prefix\":\"Share#\",\"name\":\"caf\xc3\xa9\"}"),
              "<none>");
  }
}

TEST_F(RetentionStoreTest, PolicyAndTimezoneAreSeparateRecords) {
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(
                "{\"prefix\":\"Volume#\",\"name\":\"v\",\"policyType\":1}"),
            0);
  const char* id = "{\"prefix\":\"Volume#\",\"name\":\"v\"}";
  EXPECT_EQ(Get(QUMORETENTIONJsonGetPolicyTimezone, id), "<none>");
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyTimezone(
                "{\"prefix\":\"Volume#\",\"name\":\"v\",\"posixTz\":\"UTC0\"}"),
            0);
  // The policy text must still be the one set before the time zone was stored for the same target.
  EXPECT_EQ(Get(QUMORETENTIONJsonGetPolicyInfo, id),
            "{\"prefix\":\"Volume#\",\"name\":\"v\",\"policyType\":1}");
}

// The store takes a zone as the preview does: "localtime", a link of the
// zone directory to /etc/localtime, is no zone of it.
TEST_F(RetentionStoreTest, ZonesOutsideTheZoneDirectoryAreNotStored) {
  const char* id = "{\"prefix\":\"Volume#\",\"name\":\"v\"}";
  // A leading colon must not get the name past the check, so both spellings are tried.
  for (const char* zone : {"localtime", ":localtime"}) {
    SCOPED_TRACE(zone);
    const std::string record =
        "{\"prefix\":\"Volume#\",\"name\":\"v\",\"posixTz\":\"" +
        std::string(zone) + "\"}";
    EXPECT_LT(QUMORETENTIONJsonSetPolicyTimezone(record.c_str()), 0);
    // The error code is read before Get makes the next library call.
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_TEXT);
    EXPECT_EQ(Get(QUMORETENTIONJsonGetPolicyTimezone, id), "<none>");
  }
  // The same record with a zone of the directory is taken, which shows that the refusals above
  // were about the zone.
  EXPECT_EQ(QUMORETENTIONJsonSetPolicyTimezone(
                "{\"prefix\":\"Volume#\",\"name\":\"v\",\"posixTz\":"
                "\"Europe/Berlin\"}"),
            0);
}

TEST_F(RetentionStoreTest, SetReplacesTheWholeRecord) {
  for (const RecordKind& kind : kRecordKinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_EQ(kind.set("{\"prefix\":\"Lun#\",\"name\":\"l\",\"old\":1}"), 0);
    // The second text leaves out "old". If set merged the fields, "old" would still be in the text
    // read back.
    ASSERT_EQ(kind.set("{\"prefix\":\"Lun#\",\"name\":\"l\",\"new\":2}"), 0);
    EXPECT_EQ(Get(kind.get, "{\"prefix\":\"Lun#\",\"name\":\"l\"}"),
              "{\"prefix\":\"Lun#\",\"name\":\"l\",\"new\":2}");
  }
}

TEST_F(RetentionStoreTest, BadTextsAreRefusedAndTheEarlierRecordKept) {
  const char* earlier = "{\"prefix\":\"Share#\",\"name\":\"s\",\"v\":1}";
  // Each text is used twice, as the record for set and as the id for get, and both must report the
  // same code.
  struct Case {
    const char* name;
    const char* text;
    int code;
  };
  // An empty string is a bad text, while a null pointer is a bad argument.
  const Case cases[] = {
      {"not JSON", "{prefix:Share#}", QUMO_ERR_BAD_TEXT},
      {"trailing text", "{\"prefix\":\"Share#\",\"name\":\"s\"} x",
       QUMO_ERR_BAD_TEXT},
      {"array", "[\"Share#\",\"s\"]", QUMO_ERR_BAD_TEXT},
      {"string", "\"Share#s\"", QUMO_ERR_BAD_TEXT},
      {"prefix a number", "{\"prefix\":1,\"name\":\"s\"}", QUMO_ERR_BAD_TEXT},
      {"name null", "{\"prefix\":\"Share#\",\"name\":null}", QUMO_ERR_BAD_TEXT},
      {"no name", "{\"prefix\":\"Share#\"}", QUMO_ERR_BAD_TEXT},
      {"no prefix", "{\"name\":\"s\"}", QUMO_ERR_BAD_TEXT},
      {"empty", "", QUMO_ERR_BAD_TEXT},
      {"null pointer", nullptr, QUMO_ERR_BAD_ARGUMENT},
  };
  for (const RecordKind& kind : kRecordKinds) {
    ASSERT_EQ(kind.set(earlier), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      EXPECT_LT(kind.set(c.text), 0);
      EXPECT_EQ(NUBCErrGet(), c.code);
      // A non-null marker address that is never read through. With a null start, a getter that
      // wrote null on failure would go unnoticed.
      char* text = reinterpret_cast<char*>(&root_);
      EXPECT_LT(kind.get(c.text, &text), 0);
      EXPECT_EQ(NUBCErrGet(), c.code);
      EXPECT_EQ(text, reinterpret_cast<char*>(&root_)) << "text untouched";
      EXPECT_EQ(Get(kind.get, "{\"prefix\":\"Share#\",\"name\":\"s\"}"),
                earlier);
    }
  }
}

TEST_F(RetentionStoreTest, RawRecordIsHandedOutAsItIs) {
  // Index i must mean the same record here and in kRecordKinds, since the raw setter takes the
  // number and the getter comes from the table.
  const int records[] = {QUMO_RETENTION_POLICY_RECORD,
                         QUMO_RETENTION_TIMEZONE_RECORD};
  const char* texts[] = {"not json", "{\"hourly\": 12", "", "UTC0",
                         "[1,\"x\"]"};
  for (size_t i = 0; i < 2; ++i) {
    const RecordKind& kind = kRecordKinds[i];
    // Stored through the JSON setter first, so the raw setter below has to replace that very
    // record, found by prefix and name given apart.
    ASSERT_EQ(kind.set("{\"prefix\":\"Lun#\",\"name\":\"l 1\",\"v\":1}"), 0);
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(kind.name) + ": [" + text + "]");
      ASSERT_EQ(QUMORetentionRawRecordSet(records[i], "Lun#", "l 1", text), 0);
      EXPECT_EQ(Get(kind.get, "{\"prefix\":\"Lun#\",\"name\":\"l 1\"}"), text);
      EXPECT_EQ(Get(kind.get, "{\"prefix\":\"Lun#\",\"name\":\"l\"}"),
                "<none>");
    }
  }
}

TEST_F(RetentionStoreTest, RawRecordRefusesBadArguments) {
  struct Case {
    const char* name;
    int record;
    const char* prefix;
    const char* text;
    int code;
  };
  // The first two cases have a wrong record number and the last two a valid one, so there the null
  // is what gets refused.
  const Case cases[] = {
      {"unknown record", 3, "Lun#", "x", QUMO_ERR_UNKNOWN_KIND},
      {"no record", 0, "Lun#", "x", QUMO_ERR_UNKNOWN_KIND},
      {"null prefix", QUMO_RETENTION_POLICY_RECORD, nullptr, "x",
       QUMO_ERR_BAD_ARGUMENT},
      {"null text", QUMO_RETENTION_TIMEZONE_RECORD, "Lun#", nullptr,
       QUMO_ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QUMORetentionRawRecordSet(c.record, c.prefix, "l", c.text), -1);
    EXPECT_EQ(NUBCErrGet(), c.code);
  }
  EXPECT_NE(access(root_.Path("var").c_str(), F_OK), 0) << "nothing created";
}

TEST_F(RetentionStoreTest, GetRefusesANullTextPointer) {
  EXPECT_LT(QUMORETENTIONJsonGetPolicyInfo("{\"prefix\":\"a\",\"name\":\"b\"}",
                                           nullptr),
            0);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
}

TEST_F(RetentionStoreTest, AStoreThatCannotBeReadFails) {
  // These 8192 bytes are no database. They are in place before the first library call of this
  // test.
  root_.WriteFile("var/lib/qumoretention/retention.db", std::string(8192, 'x'));
  char* text = nullptr;
  EXPECT_LT(QUMORETENTIONJsonGetPolicyInfo("{\"prefix\":\"a\",\"name\":\"b\"}",
                                           &text),
            0);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_STORAGE);
  EXPECT_EQ(text, nullptr);
  // Set has to fail as well, and not start a new store over the unreadable one.
  EXPECT_LT(QUMORETENTIONJsonSetPolicyInfo("{\"prefix\":\"a\",\"name\":\"b\"}"),
            0);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_STORAGE);
}

// Writers in several processes replace one record over and over; a reader
// sees one of the whole texts every time, never a mix or nothing.
TEST_F(RetentionStoreTest, ReplacementIsAtomicAcrossProcesses) {
  // Both texts name the same target and differ in one letter, A or B, ahead of 2000 bytes of
  // padding.
  const std::string padding(2000, 'p');
  const std::string texts[] = {
      "{\"prefix\":\"Share#\",\"name\":\"s\",\"v\":\"A" + padding + "\"}",
      "{\"prefix\":\"Share#\",\"name\":\"s\",\"v\":\"B" + padding + "\"}"};
  // Stored before the children start, so a reader that finds nothing has seen a gap during a
  // replacement.
  ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(texts[0].c_str()), 0);
  // Indexes below 2 write and the others read. Failures are returned as exit codes, because a
  // GoogleTest failure noted in a child process would not reach the parent.
  const bool passed = qumo::test::RunInChildren(5, [&](int index) {
    for (int round = 0; round < 60; ++round) {
      if (index < 2) {
        // The two writers alternate in opposite step: in round 0 writer 0 stores text 0 and writer
        // 1 text 1, in round 1 the other way round.
        if (QUMORETENTIONJsonSetPolicyInfo(
                texts[(round + index) % 2].c_str()) != 0) {
          return 1;
        }
      } else {
        const std::string read = Get(QUMORETENTIONJsonGetPolicyInfo,
                                     "{\"prefix\":\"Share#\",\"name\":\"s\"}");
        if (read != texts[0] && read != texts[1]) return 2;
      }
    }
    return 0;
  });
  EXPECT_TRUE(passed);
}

}  // namespace
