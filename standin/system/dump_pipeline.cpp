#include "dump_pipeline.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "dump_chunks.h"
#include "error_state.h"
#include "fault_switch.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

// The write of the file takes one thread's time whatever the others do
// (the file system writes one file's pages in turn); three helpers format
// faster than that.
constexpr size_t kMostHelpers = 3;
// Parts read, being formatted or waiting for their write: enough to keep
// every thread busy, few enough to keep the memory of a dump small.
constexpr size_t kPartsInFlight = 12;
// Writes start and end on bounds of this many bytes in the file, but for
// the last.
constexpr size_t kWriteBlock = size_t{1} << 20;
// Enough for formatting and the library calls it makes.
constexpr size_t kHelperStackBytes = size_t{256} << 10;

size_t HelpersWorthStarting() {
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // A single processor still gains by formatting while a write waits.
  if (processors <= 2) return 1;
  return std::min(kMostHelpers, static_cast<size_t>(processors - 1));
}

// How many helpers the fault switch lets start: none for an entry
// "QUMOLogGet1:thread-start", N for "QUMOLogGet1:thread-start=N", so that
// tests can have the dump made without threads, or with fewer.
size_t HelpersLetStart(size_t wanted) {
  PreservedErrorState unchanged;
  int allowed = 0;
  if (!FaultInjected("QUMOLogGet1:thread-start", 0, &allowed, __FILE__,
                     __LINE__)) {
    return wanted;
  }
  return std::min(wanted, static_cast<size_t>(std::max(allowed, 0)));
}

// A line is longer than its record by the time and host, less the
// record's head; a quarter more is room for hosts of up to 30 bytes.
size_t LinesRoomFor(size_t records) { return records + records / 4; }

// Whether the process may take the address space of helpers and of the
// parts that keep them busy: always, but for a process held to a budget
// of address space (a query's) with little of it left, whose dump then
// takes no more than one part's memory.
bool RoomForHelpers() {
  constexpr unsigned long long kHelpersAddressSpace = 32ULL << 20;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  FILE* statm = fopen("/proc/self/statm", "re");
  if (statm == nullptr) return false;
  unsigned long long pages = 0;
  const bool read = fscanf(statm, "%llu", &pages) == 1;
  fclose(statm);
  const unsigned long long used =
      pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  return read && used < limit.rlim_cur &&
         limit.rlim_cur - used >= kHelpersAddressSpace;
}

bool WriteAll(int fd, struct iovec* pieces, size_t count) {
  while (count > 0) {
    const ssize_t n = writev(fd, pieces, static_cast<int>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

char* LineBuffer::Room(size_t used, size_t more) {
  if (more > capacity_ - used) {
    const size_t capacity = used + std::max(more, used / 2);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (used > 0) memcpy(grown.get(), data_.get(), used);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  return data_.get();
}

namespace {

// Writes the dump lines of |records| (a chunk's format) into |lines|, with
// |host_field| ("\tHOST\t") after each time; the bytes written into
// |*length| and the records into |*count|. False when the bytes end in
// something that is no record. Throws std::bad_alloc.
bool FormatRecords(const std::string& records, const std::string& host_field,
                   LocalTimeFormatter* formatter, LineBuffer* lines,
                   size_t* length, long long* count) {
  ChunkReader reader(records.data(), records.size());
  ChunkRecord record;
  size_t room = LinesRoomFor(records.size());
  char* out = lines->Room(0, room);
  size_t used = 0;
  long long records_read = 0;
  while (reader.Next(&record)) {
    const size_t most = record.before_length + kTimeTextSize +
                        host_field.size() + record.after_length;
    if (room - used < most) {
      out = lines->Room(used, std::max(most, used / 2));
      room = used + std::max(most, used / 2);
    }
    char* at = out + used;
    memcpy(at, record.before, record.before_length);
    at += record.before_length;
    size_t time_length = 0;
    const char* time =
        formatter->Format(static_cast<time_t>(record.time), &time_length);
    memcpy(at, time, time_length);
    at += time_length;
    at = std::copy(host_field.begin(), host_field.end(), at);
    memcpy(at, record.after, record.after_length);
    at += record.after_length;
    used = static_cast<size_t>(at - out);
    ++records_read;
  }
  *length = used;
  *count = records_read;
  return reader.AtEnd();
}

}  // namespace

DumpPipeline::DumpPipeline(int fd, const std::string& host)
    : fd_(fd),
      host_field_("\t" + host + "\t"),
      helpers_allowed_(
          RoomForHelpers() ? HelpersLetStart(HelpersWorthStarting()) : 0),
      parts_(kPartsInFlight) {}

DumpPipeline::~DumpPipeline() { Finish(); }

std::string* DumpPipeline::NextPart() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (failure_ == QUMO_ERR_NONE && handed_ - written_ >= parts_in_use_) {
    if (!WorkOnce(lock, &formatter_, nullptr)) changed_.wait(lock);
  }
  if (failure_ != QUMO_ERR_NONE) return nullptr;
  return &PartOf(handed_).records;
}

void DumpPipeline::HandOver() {
  {
    Part& part = PartOf(handed_);
    // Sized here so that helpers need not allocate: a thread's first
    // allocation would take an arena of the allocator's own.
    part.lines.Room(0, LinesRoomFor(part.records.size()));
    std::lock_guard<std::mutex> lock(mutex_);
    part.state = State::kQueued;
    ++handed_;
    // Any one thread that wakes can take the part.
    changed_.notify_one();
  }
  // Each part may start a helper, up to the most there are to be.
  StartHelper();
}

int DumpPipeline::Finish() {
  if (finished_) return failure_;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    input_ended_ = true;
    changed_.notify_all();
    while (written_ < handed_) {
      if (!WorkOnce(lock, &formatter_, nullptr)) changed_.wait(lock);
    }
    stopping_ = true;
    changed_.notify_all();
  }
  for (const pthread_t helper : helpers_) pthread_join(helper, nullptr);
  helpers_.clear();
  finished_ = true;
  return failure_;
}

void* DumpPipeline::HelperThread(void* pipeline) {
  static_cast<DumpPipeline*>(pipeline)->Help();
  return nullptr;
}

void DumpPipeline::StartHelper() {
  if (helper_refused_ || helpers_.size() >= helpers_allowed_) return;
  pthread_attr_t attributes;
  const bool have_attributes = pthread_attr_init(&attributes) == 0;
  if (have_attributes)
    pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  // Signals stay with the caller's threads, as they were before a dump.
  sigset_t every_signal, saved_mask;
  sigfillset(&every_signal);
  pthread_sigmask(SIG_SETMASK, &every_signal, &saved_mask);
  pthread_t helper;
  const bool started =
      pthread_create(&helper, have_attributes ? &attributes : nullptr,
                     HelperThread, this) == 0;
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  // A helper that cannot start leaves its work to the threads there are.
  if (started) {
    helpers_.push_back(helper);
    std::lock_guard<std::mutex> lock(mutex_);
    parts_in_use_ = parts_.size();
  } else {
    helper_refused_ = true;
  }
  if (have_attributes) pthread_attr_destroy(&attributes);
}

void DumpPipeline::Help() {
  LocalTimeFormatter formatter;
  bool first = true;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (WorkOnce(lock, &formatter, &first)) continue;
    if (stopping_) return;
    changed_.wait(lock);
  }
}

bool DumpPipeline::WorkOnce(std::unique_lock<std::mutex>& lock,
                            LocalTimeFormatter* formatter,
                            bool* first_of_helper) {
  // The write is the longest road; it goes first.
  return WriteNext(lock) || FormatNext(lock, formatter, first_of_helper);
}

bool DumpPipeline::WriteNext(std::unique_lock<std::mutex>& lock) {
  if (writing_) return false;
  struct iovec pieces[kPartsInFlight];
  size_t count = 0;
  size_t ready = 0;
  for (size_t s = written_; s < handed_ && PartOf(s).state == State::kFormatted;
       ++s) {
    const Part& part = PartOf(s);
    const size_t skip = s == written_ ? head_written_ : 0;
    pieces[count].iov_base = const_cast<char*>(part.lines.data()) + skip;
    pieces[count].iov_len = part.length - skip;
    ready += pieces[count].iov_len;
    ++count;
  }
  if (count == 0) return false;
  const bool write = failure_ == QUMO_ERR_NONE;
  size_t length = ready;
  // The file's pages come in large blocks only to writes that start and
  // end on their bounds; the end of the dump, a full ring of parts or a
  // failure write what there is.
  const bool rest = !write || (input_ended_ && written_ + count == handed_);
  if (!rest) {
    const size_t end = (file_offset_ + ready) / kWriteBlock * kWriteBlock;
    if (end > file_offset_) {
      length = end - file_offset_;
    } else if (handed_ - written_ < parts_in_use_) {
      return false;
    }
  }
  size_t cut = length;
  for (size_t i = 0; i < count; ++i) {
    if (cut <= pieces[i].iov_len) {
      pieces[i].iov_len = cut;
      count = i + 1;
      break;
    }
    cut -= pieces[i].iov_len;
  }
  writing_ = true;
  lock.unlock();
  const bool written = !write || length == 0 || WriteAll(fd_, pieces, count);
  lock.lock();
  if (!written && failure_ == QUMO_ERR_NONE) failure_ = QUMO_ERR_IO;
  file_offset_ += length;
  while (written_ < handed_ && PartOf(written_).state == State::kFormatted) {
    Part& part = PartOf(written_);
    const size_t left = part.length - head_written_;
    if (left > length) {
      head_written_ += length;
      break;
    }
    length -= left;
    head_written_ = 0;
    part.state = State::kFree;
    ++written_;
  }
  writing_ = false;
  changed_.notify_all();
  return true;
}

bool DumpPipeline::FormatNext(std::unique_lock<std::mutex>& lock,
                              LocalTimeFormatter* formatter,
                              bool* first_of_helper) {
  if (next_to_format_ == handed_) return false;
  Part& part = PartOf(next_to_format_++);
  part.state = State::kFormatting;
  const bool format = failure_ == QUMO_ERR_NONE;
  lock.unlock();
  if (first_of_helper != nullptr && *first_of_helper) {
    *first_of_helper = false;
    Step("QUMOLogGet1:helper-formats");
  }
  int failed = QUMO_ERR_NONE;
  long long count = 0;
  part.length = 0;
  if (format) {
    try {
      if (!FormatRecords(part.records, host_field_, formatter, &part.lines,
                         &part.length, &count)) {
        failed = QUMO_ERR_STORAGE;
      }
    } catch (const std::bad_alloc&) {
      failed = QUMO_ERR_NO_MEMORY;
    }
  }
  lock.lock();
  if (failed != QUMO_ERR_NONE && failure_ == QUMO_ERR_NONE) failure_ = failed;
  lines_ += count;
  part.state = State::kFormatted;
  // One thread may write it; when it cannot yet, the write going on or a
  // later part wakes the others.
  changed_.notify_one();
  return true;
}

}  // namespace qumo::system
