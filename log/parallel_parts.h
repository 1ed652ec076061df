// Work on a large log split into parts that run on threads of their own.
#ifndef QUMO_LOG_PARALLEL_PARTS_H_
#define QUMO_LOG_PARALLEL_PARTS_H_

#include <pthread.h>
#include <stddef.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace dr {

// How many parts a job over |bytes| of text is worth: one per 4 MiB, at
// most one per processor and never more than 8, at least one.
size_t PartsFor(size_t bytes);

// Runs work(0), ..., work(parts - 1), each part on a thread of its own and
// part 0 on the calling thread, and returns once every part has ended. A
// part whose thread cannot be started runs on the calling thread instead,
// so a process short of threads or address space gets the same answer,
// only later. The threads have small stacks: a part must not recurse
// deeply. An exception a part throws is thrown again here, once every
// part has ended (the first part's first).
void RunParts(size_t parts, const std::function<void(size_t part)>& work);

// Threads kept for a job that runs its parts round after round, so that a
// round costs a wake-up rather than the start of a thread. Each round runs
// as RunParts runs its parts: part 0 on the calling thread, the others on
// the kept threads, and a part whose thread could not be started on the
// calling thread after part 0.
class PartThreads {
 public:
  explicit PartThreads(size_t parts);
  // Ends the kept threads.
  ~PartThreads();
  PartThreads(const PartThreads&) = delete;
  PartThreads& operator=(const PartThreads&) = delete;

  size_t parts() const { return parts_; }

  // Runs work(0), ..., work(parts() - 1) and returns once every part has
  // ended; an exception a part throws is thrown again here then (the first
  // part's first).
  void Run(const std::function<void(size_t part)>& work);

 private:
  struct Kept {
    PartThreads* threads;
    size_t part;
    pthread_t thread;
    bool started;
  };

  static void* KeptThread(void* argument);
  void Serve(size_t part);

  const size_t parts_;
  std::vector<Kept> kept_;
  std::vector<std::exception_ptr> failures_;
  std::mutex mutex_;
  std::condition_variable round_started_;
  std::condition_variable round_ended_;
  const std::function<void(size_t)>* work_ = nullptr;
  uint64_t round_ = 0;
  size_t running_ = 0;
  bool ending_ = false;
};

}  // namespace dr

#endif  // QUMO_LOG_PARALLEL_PARTS_H_
