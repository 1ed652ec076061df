// The snapshot maxima, read from the limits file with defaults.
#include <gtest/gtest.h>

#include <string>

#include "qumo_appliance.h"
#include "qumo_snapshot.h"
#include "tests/support/state_root.h"

namespace {

// Checks how three snapshot maxima are read from one key=value file. One test writes the file's
// text, reads the three through ReadMaxima and compares each; the other stores a single key
// through the appliance's key-value writer and reads it back. Each case has a state root of its
// own, so no value is carried into the next.
constexpr char kLimitsFile[] = "etc/snapshot_limits.conf";

struct Maxima {
  int share, lun, volume;
};

Maxima ReadMaxima() {
  return {QUMOShareSnapMaximumGet(), QUMOiSCSISnapshotQuantityLimitGet(),
          QUMOVolumeSnapMaximumGet()};
}

TEST(SnapshotLimitsTest, ValuesComeFromTheFileOrTheDefault) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    Maxima expected;
  };
  const int d = QUMO_SNAPSHOT_DEFAULT_MAX;
  // A key that is missing or whose value is not wholly an int takes the default by itself: 12x
  // does, and so does 2147483648, one above the largest int, while 2147483647 passes.
  const Case cases[] = {
      {"no file", nullptr, {d, d, d}},
      {"empty file", "", {d, d, d}},
      {"all set",
       "share_snapshot_max=10\nlun_snapshot_max=20\nvolume_snapshot_max=30\n",
       {10, 20, 30}},
      {"zero and negative pass unchanged",
       "share_snapshot_max=0\nlun_snapshot_max=-5\n",
       {0, -5, d}},
      {"not a number",
       "share_snapshot_max=many\nlun_snapshot_max=12x\n",
       {d, d, d}},
      {"empty value", "volume_snapshot_max=\n", {d, d, d}},
      {"beyond int",
       "share_snapshot_max=2147483648\n"
       "lun_snapshot_max=-2147483649\n"
       "volume_snapshot_max=2147483647\n",
       {d, d, 2147483647}},
      {"leading space and sign", "share_snapshot_max= +7\n", {7, d, d}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qumo::test::ScopedStateRoot root;
    // Null leaves the file absent, while an empty string creates it without keys.
    if (c.content != nullptr) root.WriteFile(kLimitsFile, c.content);
    const Maxima maxima = ReadMaxima();
    EXPECT_EQ(maxima.share, c.expected.share);
    EXPECT_EQ(maxima.lun, c.expected.lun);
    EXPECT_EQ(maxima.volume, c.expected.volume);
  }
}

TEST(SnapshotLimitsTest, SetThroughTheKeyValueWriterIsReadBack) {
  qumo::test::ScopedStateRoot root;
  ASSERT_EQ(QUMOApplianceKeyValueSet(QUMO_SNAPSHOT_LIMITS_FILE,
                                     QUMO_LUN_SNAPSHOT_MAX_KEY, "99"),
            0);
  EXPECT_EQ(QUMOiSCSISnapshotQuantityLimitGet(), 99);
  // The share key was not written, so it keeps its default.
  EXPECT_EQ(QUMOShareSnapMaximumGet(), QUMO_SNAPSHOT_DEFAULT_MAX);
}

}  // namespace
