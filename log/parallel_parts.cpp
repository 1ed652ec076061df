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
  const bool have_attributes = pthread_attr_init(&attributes) == 0;
  if (have_attributes) pthread_attr_setstacksize(&attributes, kPartStackBytes);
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

}  // namespace dr
