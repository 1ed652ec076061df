#include "log/parallel_parts.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace dr {

namespace {

constexpr size_t kBytesPerPart = size_t{4} << 20;
constexpr size_t kMostParts = 8;
// Enough for the parts' own frames and the library calls they make; a
// thread's stack counts against the address space a query is allowed.
constexpr size_t kPartStackBytes = size_t{256} << 10;

struct Part {
  const std::function<void(size_t)>* work;
  size_t index;
  std::exception_ptr failure;
};

void RunPart(Part* part) {
  try {
    (*part->work)(part->index);
  } catch (...) {
    part->failure = std::current_exception();
  }
}

void* PartThread(void* argument) {
  RunPart(static_cast<Part*>(argument));
  return nullptr;
}

// Attributes for a part's thread: its small stack. False when there are
// none to be had, and the defaults serve.
bool PartThreadAttributes(pthread_attr_t* attributes) {
  if (pthread_attr_init(attributes) != 0) return false;
  pthread_attr_setstacksize(attributes, kPartStackBytes);
  return true;
}

}  // namespace

size_t PartsFor(size_t bytes) {
  // Most logs are small: their answer needs no count of the processors,
  // which the library reads from a file.
  if (bytes / kBytesPerPart <= 1) return 1;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  const size_t most = std::min(
      kMostParts, processors > 0 ? static_cast<size_t>(processors) : 1);
  return std::clamp(bytes / kBytesPerPart, size_t{1}, most);
}

void RunParts(size_t parts, const std::function<void(size_t part)>& work) {
  std::vector<Part> each(parts);
  std::vector<pthread_t> threads(parts);
  std::vector<bool> started(parts, false);
  pthread_attr_t attributes;
  const bool have_attributes = PartThreadAttributes(&attributes);
  for (size_t i = 0; i < parts; ++i) {
    each[i] = {&work, i, nullptr};
    if (i > 0) {
      started[i] =
          pthread_create(&threads[i], have_attributes ? &attributes : nullptr,
                         PartThread, &each[i]) == 0;
    }
  }
  if (have_attributes) pthread_attr_destroy(&attributes);
  for (size_t i = 0; i < parts; ++i) {
    if (!started[i]) RunPart(&each[i]);
  }
  for (size_t i = 1; i < parts; ++i) {
    if (started[i]) pthread_join(threads[i], nullptr);
  }
  for (const Part& part : each) {
    if (part.failure) std::rethrow_exception(part.failure);
  }
}

PartThreads::PartThreads(size_t parts)
    : parts_(std::max<size_t>(parts, 1)), kept_(parts_), failures_(parts_) {
  pthread_attr_t attributes;
  const bool have_attributes = PartThreadAttributes(&attributes);
  for (size_t part = 1; part < parts_; ++part) {
    Kept& kept = kept_[part];
    kept = {this, part, {}, false};
    kept.started =
        pthread_create(&kept.thread, have_attributes ? &attributes : nullptr,
                       KeptThread, &kept) == 0;
  }
  if (have_attributes) pthread_attr_destroy(&attributes);
}

PartThreads::~PartThreads() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  round_started_.notify_all();
  for (size_t part = 1; part < parts_; ++part) {
    if (kept_[part].started) pthread_join(kept_[part].thread, nullptr);
  }
}

void* PartThreads::KeptThread(void* argument) {
  Kept* kept = static_cast<Kept*>(argument);
  kept->threads->Serve(kept->part);
  return nullptr;
}

void PartThreads::Serve(size_t part) {
  uint64_t served = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    round_started_.wait(lock, [&] { return ending_ || round_ != served; });
    if (ending_) return;
    served = round_;
    const std::function<void(size_t)>& work = *work_;
    lock.unlock();
    try {
      work(part);
    } catch (...) {
      failures_[part] = std::current_exception();
    }
    lock.lock();
    if (--running_ == 0) round_ended_.notify_one();
  }
}

void PartThreads::Run(const std::function<void(size_t part)>& work) {
  size_t kept_running = 0;
  for (size_t part = 1; part < parts_; ++part) {
    if (kept_[part].started) ++kept_running;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    running_ = kept_running;
    ++round_;
  }
  if (kept_running > 0) round_started_.notify_all();
  for (size_t part = 0; part < parts_; ++part) {
    if (part > 0 && kept_[part].started) continue;
    try {
      work(part);
    } catch (...) {
      failures_[part] = std::current_exception();
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    round_ended_.wait(lock, [&] { return running_ == 0; });
  }
  for (std::exception_ptr& failure : failures_) {
    if (failure) {
      const std::exception_ptr first = failure;
      for (std::exception_ptr& each : failures_) each = nullptr;
      std::rethrow_exception(first);
    }
  }
}

}  // namespace dr
