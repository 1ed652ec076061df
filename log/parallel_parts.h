// Work on a large log split into parts that run on threads of their own.
#ifndef QUMO_LOG_PARALLEL_PARTS_H_
#define QUMO_LOG_PARALLEL_PARTS_H_

#include <stddef.h>

#include <functional>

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

}  // namespace dr

#endif  // QUMO_LOG_PARALLEL_PARTS_H_
