#include "log/parallel_parts.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "standin/common/memory_checker.h"
#include "tests/support/child_report.h"

namespace {

// Limits the process's address space to what it uses now and 64 KiB, too
// little for a part thread's stack; false when it cannot.
bool LeaveNoRoomForAThreadStack() {
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "re");
  if (statm == nullptr) return false;
  const bool read = fscanf(statm, "%ld", &pages) == 1;
  fclose(statm);
  if (!read) return false;
  const rlim_t now = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE);
  const struct rlimit no_room = {now + (64 << 10), now + (64 << 10)};
  return setrlimit(RLIMIT_AS, &no_room) == 0;
}

// Runs |check| in a child process whose address space leaves no room for
// a thread's stack: "held" or "broken" as |check| answers, "no limit" when
// the room could not be taken away. The process must have ended no thread
// before (CTest runs each case in a process of its own): the C library
// keeps the stacks of ended threads and would start a new thread on one
// without asking for address space.
std::string ReportWithNoRoomForThreads(const std::function<bool()>& check) {
  return qumo::test::ReportFromChild([&]() -> std::string {
    if (!LeaveNoRoomForAThreadStack()) return "no limit";
    return check() ? "held" : "broken";
  });
}

TEST(ParallelPartsTest, EveryPartRunsOnceAndAllHaveEndedOnReturn) {
  for (const size_t parts : {size_t{1}, size_t{2}, size_t{7}}) {
    SCOPED_TRACE(parts);
    std::vector<std::atomic<int>> runs(parts);
    std::vector<std::thread::id> threads(parts);
    dr::RunParts(parts, [&](size_t part) {
      threads[part] = std::this_thread::get_id();
      ++runs[part];
    });
    for (const std::atomic<int>& run : runs) EXPECT_EQ(run.load(), 1);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(),
              parts);
  }
}

TEST(ParallelPartsTest, APartsExceptionReachesTheCallerOnceAllHaveEnded) {
  std::atomic<int> ended{0};
  EXPECT_THROW(dr::RunParts(4,
                            [&](size_t part) {
                              ++ended;
                              if (part == 2) throw std::runtime_error("part");
                            }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 4);
}

// With no address space left for a thread's stack, the parts run one after
// another on the caller.
TEST(ParallelPartsTest, PartsWithoutThreadsRunOnTheCaller) {
  if (qumo::common::UnderMemoryChecker()) {
    GTEST_SKIP() << "the address sanitizer and valgrind need more address "
                    "space than the limit leaves";
  }
  std::vector<int> order;
  order.reserve(3);
  EXPECT_EQ(ReportWithNoRoomForThreads([&] {
              dr::RunParts(3, [&](size_t part) {
                order.push_back(static_cast<int>(part));
              });
              return order == std::vector<int>{0, 1, 2};
            }),
            "held");
}

TEST(ParallelPartsTest, ASmallTextIsOnePartAndNoneExceedsTheProcessors) {
  EXPECT_EQ(dr::PartsFor(0), 1u);
  EXPECT_EQ(dr::PartsFor(1 << 20), 1u);
  EXPECT_LE(dr::PartsFor(size_t{1} << 40), 8u);
  EXPECT_LE(dr::PartsFor(size_t{1} << 40),
            static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

// Kept threads: every part once a round, on the same threads round after
// round, part 0 on the caller.
TEST(PartThreadsTest, EachRoundRunsEveryPartOnceOnTheKeptThreads) {
  dr::PartThreads threads(5);
  EXPECT_EQ(threads.parts(), 5u);
  std::vector<std::thread::id> first(5);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::atomic<int>> runs(5);
    std::vector<std::thread::id> ids(5);
    threads.Run([&](size_t part) {
      ids[part] = std::this_thread::get_id();
      ++runs[part];
    });
    for (const std::atomic<int>& run : runs) EXPECT_EQ(run.load(), 1);
    EXPECT_EQ(ids[0], std::this_thread::get_id());
    if (round == 0) {
      first = ids;
      EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), 5u);
    }
    EXPECT_EQ(ids, first);
  }
}

TEST(PartThreadsTest, APartsExceptionReachesTheCallerAndTheNextRoundRuns) {
  dr::PartThreads threads(3);
  std::atomic<int> ended{0};
  EXPECT_THROW(threads.Run([&](size_t part) {
    ++ended;
    if (part == 1) throw std::runtime_error("part");
  }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 3);
  threads.Run([&](size_t) { ++ended; });
  EXPECT_EQ(ended.load(), 6);
}

// With no address space left for a thread's stack, every round's parts run
// one after another on the caller.
TEST(PartThreadsTest, PartsWithoutThreadsRunOnTheCaller) {
  if (qumo::common::UnderMemoryChecker()) {
    GTEST_SKIP() << "the address sanitizer and valgrind need more address "
                    "space than the limit leaves";
  }
  std::vector<int> order;
  order.reserve(6);
  EXPECT_EQ(ReportWithNoRoomForThreads([&] {
              dr::PartThreads threads(3);
              for (int round = 0; round < 2; ++round) {
                threads.Run([&](size_t part) {
                  order.push_back(static_cast<int>(part));
                });
              }
              return order == std::vector<int>{0, 1, 2, 0, 1, 2};
            }),
            "held");
}

}  // namespace
