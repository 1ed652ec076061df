#include "log/log_order.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "log/parallel_parts.h"

namespace dr {

namespace {

// -1, 0 or 1 as |a| sorts before, with or after |b|, by their heads alone.
int CompareHeads(const SortHead& a, const SortHead& b) {
  for (int word = 0; word < 2; ++word) {
    if (a.words[word] != b.words[word]) {
      return a.words[word] < b.words[word] ? -1 : 1;
    }
  }
  return 0;
}

// The order of two keys whose heads are equal. A key shorter than the head
// ends in it with zero padding (keys hold no zero byte), so then both keys
// are the head's text; otherwise both go on past it.
int CompareTails(const SortHead& head, const char* a, const char* b) {
  if ((head.words[1] & 0xff) == 0) return 0;
  const size_t skip = sizeof(head.words);
  const int tails = strcmp(a + skip, b + skip);
  return tails < 0 ? -1 : tails > 0 ? 1 : 0;
}

// Runs beyond this many would cost more to merge than their threads save.
constexpr size_t kMostRuns = 8;

// One sorted run of views.
struct Run {
  LogRecordView* begin;
  LogRecordView* end;
  size_t size() const { return static_cast<size_t>(end - begin); }
};

// A place in the merged order of sorted runs: how many records of each run
// come before it.
struct RunCut {
  size_t taken[kMostRuns];
};

// The cut before the first |rank| records of the merged order. No two
// records compare equal, so it is one cut. Each step takes the middle of
// the widest run's undecided span and counts the records in every run that
// sort before it: with fewer than |rank| it comes before the cut, and so do
// they; otherwise it and all that sort after it come after the cut.
RunCut CutAtRank(const Run* runs, size_t count, size_t rank,
                 const LogCompare& compare) {
  RunCut low = {};
  RunCut high = {};
  for (size_t run = 0; run < count; ++run) high.taken[run] = runs[run].size();
  for (;;) {
    size_t widest = 0;
    size_t width = 0;
    for (size_t run = 0; run < count; ++run) {
      if (high.taken[run] - low.taken[run] > width) {
        width = high.taken[run] - low.taken[run];
        widest = run;
      }
    }
    if (width == 0) return low;
    const size_t middle = low.taken[widest] + width / 2;
    const LogRecordView& pivot = runs[widest].begin[middle];
    RunCut below;
    size_t before = 0;
    for (size_t run = 0; run < count; ++run) {
      below.taken[run] =
          run == widest ? middle
                        : static_cast<size_t>(std::lower_bound(runs[run].begin,
                                                               runs[run].end,
                                                               pivot, compare) -
                                              runs[run].begin);
      before += below.taken[run];
    }
    for (size_t run = 0; run < count; ++run) {
      if (before < rank) {
        low.taken[run] = std::max(low.taken[run], below.taken[run]);
      } else {
        high.taken[run] = std::min(high.taken[run], below.taken[run]);
      }
    }
    if (before < rank) low.taken[widest] = middle + 1;
  }
}

// Writes the places (from |views|) of the records between the cuts |from|
// and |to| in their merged order, by a tournament over the runs' next
// records: each record taken costs one compare per level.
void MergeRuns(const Run* runs, size_t count, const RunCut& from,
               const RunCut& to, const LogCompare& compare,
               const LogRecordView* views, uint32_t* places) {
  const LogRecordView* next[kMostRuns];
  const LogRecordView* end[kMostRuns];
  size_t leaves = 1;
  while (leaves < count) leaves *= 2;
  // Each node's winning run, -1 for none; the leaves follow the nodes.
  int winner[2 * kMostRuns];
  for (size_t leaf = 0; leaf < leaves; ++leaf) {
    bool live = false;
    if (leaf < count) {
      next[leaf] = runs[leaf].begin + from.taken[leaf];
      end[leaf] = runs[leaf].begin + to.taken[leaf];
      live = next[leaf] < end[leaf];
    }
    winner[leaves + leaf] = live ? static_cast<int>(leaf) : -1;
  }
  const auto better = [&](int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return compare(*next[b], *next[a]) ? b : a;
  };
  for (size_t node = leaves - 1; node >= 1; --node) {
    winner[node] = better(winner[2 * node], winner[2 * node + 1]);
  }
  for (int won = winner[1]; won >= 0; won = winner[1]) {
    *places++ = static_cast<uint32_t>(next[won] - views);
    if (++next[won] == end[won]) winner[leaves + won] = -1;
    for (size_t node = (leaves + won) / 2; node >= 1; node /= 2) {
      winner[node] = better(winner[2 * node], winner[2 * node + 1]);
    }
  }
}

// Whether records are in order already, or in its reverse.
enum class Presorted { kNo, kInOrder, kReversed };

Presorted PresortedOf(const LogRecordView* begin, const LogRecordView* end,
                      const LogCompare& compare) {
  if (std::is_sorted(begin, end, compare)) return Presorted::kInOrder;
  const auto reversed = [&compare](const LogRecordView& a,
                                   const LogRecordView& b) {
    return compare(b, a);
  };
  if (std::is_sorted(begin, end, reversed)) return Presorted::kReversed;
  return Presorted::kNo;
}

}  // namespace

LogCompare::LogCompare(const std::string& sort_by, const std::string& sort_dir)
    : key_(RecordMemberNamed(sort_by)), ascending_(sort_dir == "ASC") {}

const char* LogCompare::KeyOf(const LogRecordView& record) const {
  return MemberText(record, key_);
}

bool LogCompare::operator()(const LogRecordView& a,
                            const LogRecordView& b) const {
  int order = CompareHeads(a.head, b.head);
  if (order == 0) {
    order = CompareTails(a.head, KeyOf(a), KeyOf(b));
  }
  if (order == 0) {
    order = std::less<const char*>()(a.time, b.time) ? -1
            : a.time == b.time                       ? 0
                                                     : 1;
  }
  return ascending_ ? order < 0 : order > 0;
}

void SortLogRecords(LogRecords* records, const LogCompare& compare) {
  SortLogRecords(records, compare,
                 PartsFor(records->size() * sizeof(LogRecordView)));
}

void SortLogRecords(LogRecords* records, const LogCompare& compare,
                    size_t parts) {
  const size_t size = records->size();
  parts = std::min({parts, kMostRuns, size});
  records->SetOrder(LogRecords::Order());
  LogRecordView* const views = records->begin();
  // The log store keeps records by time, so the default order, newest
  // first, is the log's own order reversed: one pass over the records
  // tells, and then they need only turn round.
  std::vector<Presorted> presorted(std::max<size_t>(parts, 1));
  RunParts(presorted.size(), [&](size_t part) {
    // Each part's slice and the first record of the next.
    presorted[part] = PresortedOf(
        views + size * part / presorted.size(),
        views + std::min(size, size * (part + 1) / presorted.size() + 1),
        compare);
  });
  const auto all = [&presorted](Presorted kind) {
    return std::all_of(presorted.begin(), presorted.end(),
                       [kind](Presorted each) { return each == kind; });
  };
  if (all(Presorted::kInOrder)) return;
  if (all(Presorted::kReversed)) {
    RunParts(presorted.size(), [&](size_t part) {
      const size_t half = size / 2;
      const size_t first = half * part / presorted.size();
      const size_t last = half * (part + 1) / presorted.size();
      std::swap_ranges(
          views + first, views + last,
          std::reverse_iterator<LogRecordView*>(views + size - first));
    });
    return;
  }
  if (parts <= 1 || size > UINT32_MAX) {
    std::sort(records->begin(), records->end(), compare);
    return;
  }
  Run runs[kMostRuns];
  for (size_t part = 0; part < parts; ++part) {
    runs[part] = {views + size * part / parts,
                  views + size * (part + 1) / parts};
  }
  RunParts(parts, [&runs, &compare](size_t part) {
    std::sort(runs[part].begin, runs[part].end, compare);
  });
  // Made here rather than on the parts' threads, whose first allocation
  // would each set up a heap of its own.
  LogRecords::Order order(size, size);
  order.resize(size);
  uint32_t* const places = order.begin();
  RunParts(parts, [&](size_t part) {
    const size_t first = size * part / parts;
    const size_t last = size * (part + 1) / parts;
    MergeRuns(runs, parts, CutAtRank(runs, parts, first, compare),
              CutAtRank(runs, parts, last, compare), compare, views,
              places + first);
  });
  records->SetOrder(std::move(order));
}

PageSpan PageSpanOf(size_t size, int32_t offset, int32_t limit) {
  // 64-bit, so that an offset near the 32-bit limit cannot overflow.
  const int64_t all = static_cast<int64_t>(size);
  const int64_t first = std::min<int64_t>(std::max(offset, 0), all);
  const int64_t last =
      limit == -1 ? all : std::min(all, int64_t{offset} + int64_t{limit});
  return {static_cast<size_t>(first),
          static_cast<size_t>(std::max(first, last))};
}

void SelectLogPage(LogRecords* records, const LogCompare& compare,
                   PageSpan page) {
  if (page.first == page.last) return;
  LogRecordView* const begin = records->begin();
  LogRecordView* const end = records->end();
  // The records before the page's end in the order, then those from its
  // start on.
  if (begin + page.last < end) {
    std::nth_element(begin, begin + page.last, end, compare);
  }
  if (page.first > 0) {
    std::nth_element(begin, begin + page.first, begin + page.last, compare);
  }
  std::sort(begin + page.first, begin + page.last, compare);
}

}  // namespace dr
