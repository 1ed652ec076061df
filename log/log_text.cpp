#include "log/log_text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "log/parallel_parts.h"

namespace dr {

namespace {

// Below this, arrays come from the heap: a mapping of their own would cost
// more than the faults it saves.
constexpr size_t kMappedArraySize = 1 << 20;

// The size of a huge page, in which mapped memory is given back.
constexpr uintptr_t kHugePage = 2 << 20;

// A file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ != -1) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Why the file open at |fd| is not the dump the log store wrote for this
// process, as an errno; 0 when it is: a regular file (a FIFO in its place
// would never end) of this process's effective user, with no second name.
int NotOwnDump(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  if (status.st_uid != geteuid() || status.st_nlink != 1) return EPERM;
  return 0;
}

uintptr_t PageSize() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uintptr_t>(size) : 4096;
}

// What one part of a file read in parts got: the errno of its failed read,
// or how many bytes of its range it read before the file's end.
struct ReadPart {
  size_t from;
  size_t to;
  size_t got = 0;
  int error = 0;
};

// The parts of the first |size| bytes of |text|: their bounds on huge pages
// of the buffer's addresses, so that no two threads fault the same one.
std::vector<ReadPart> ReadPartsOf(const LogText& text, size_t size,
                                  size_t parts) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(text.data());
  std::vector<ReadPart> each(parts);
  size_t from = 0;
  for (size_t i = 0; i < parts; ++i) {
    size_t to = size;
    if (i + 1 < parts) {
      const uintptr_t cut =
          (start + size / parts * (i + 1) + kHugePage - 1) & ~(kHugePage - 1);
      to = std::clamp<size_t>(cut - start, from, size);
    }
    each[i].from = from;
    each[i].to = to;
    from = to;
  }
  return each;
}

void ReadRange(int fd, char* buffer, ReadPart* part) {
  size_t at = part->from;
  while (at < part->to) {
    const ssize_t got =
        pread(fd, buffer + at, part->to - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      part->error = errno;
      return;
    }
    if (got == 0) break;
    at += static_cast<size_t>(got);
  }
  part->got = at - part->from;
}

// Reads the first |size| bytes of the file at |fd| into |text| in |parts|
// parts, each thread filling the pages of its own range. Returns 0 with
// |*filled| the bytes read before the first part that met the file's end
// (a file that shrank), or the errno of the first part whose read failed;
// the file's offset is left at |*filled|.
int ReadInParts(int fd, size_t size, size_t parts, LogText* text,
                size_t* filled) {
  std::vector<ReadPart> each = ReadPartsOf(*text, size, parts);
  char* const buffer = text->data();
  RunParts(parts, [&](size_t part) {
    text->Populate(each[part].from, each[part].to);
    ReadRange(fd, buffer, &each[part]);
  });
  *filled = 0;
  for (const ReadPart& part : each) {
    if (part.error != 0) return part.error;
    *filled += part.got;
    if (part.got < part.to - part.from) break;
  }
  if (lseek(fd, static_cast<off_t>(*filled), SEEK_SET) == -1) return errno;
  return 0;
}

size_t FileSize(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0 || status.st_size <= 0) return 0;
  return static_cast<size_t>(status.st_size);
}

}  // namespace

// A million records need some 180 MB of such arrays (the text, the record
// views), which page by page would cost tens of thousands of page faults.
// Where huge pages cannot be had the populating falls back to small ones,
// and where it cannot be done at all the pages are faulted in as they are
// used.
LogMemory::LogMemory(size_t bytes, size_t populate) : size_(bytes) {
  if (bytes == 0) return;
  if (bytes < kMappedArraySize) {
    data_ = static_cast<char*>(::operator new(bytes));
    return;
  }
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  madvise(memory, bytes, MADV_HUGEPAGE);
  if (populate > 0) {
    madvise(memory, std::min(populate, bytes), MADV_POPULATE_WRITE);
  }
  data_ = static_cast<char*>(memory);
}

LogMemory::LogMemory(LogMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)) {}

LogMemory& LogMemory::operator=(LogMemory&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

LogMemory::~LogMemory() { Free(); }

// In whole huge pages, so that none is split, and at most one call per huge
// page as the front moves on. The mapping starts on a page, and every later
// start is a huge page's.
void LogMemory::ReleaseFront(size_t front) {
  if (size_ < kMappedArraySize) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t end = (start + std::min(front, size_)) & ~(kHugePage - 1);
  if (end <= start + released_) return;
  if (munmap(data_ + released_, end - start - released_) == 0) {
    released_ = end - start;
  }
}

void LogMemory::Populate(size_t from, size_t to) {
  if (size_ < kMappedArraySize) return;
  const uintptr_t page = PageSize();
  const uintptr_t start = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t first =
      (start + std::max(released_, std::min(from, size_))) & ~(page - 1);
  const uintptr_t last = start + std::min(to, size_);
  if (last <= first) return;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

void LogMemory::Discard(size_t from, size_t to) {
  if (size_ < kMappedArraySize) return;
  const uintptr_t page = PageSize();
  const uintptr_t start = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t first =
      (start + std::max(released_, std::min(from, size_)) + page - 1) &
      ~(page - 1);
  const uintptr_t last = (start + std::min(to, size_)) & ~(page - 1);
  if (last <= first) return;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void LogMemory::UseSmallPages() {
  if (size_ >= kMappedArraySize) madvise(data_, size_, MADV_NOHUGEPAGE);
}

void LogMemory::Free() {
  if (data_ == nullptr) return;
  if (size_ < kMappedArraySize) {
    ::operator delete(data_);
  } else if (released_ < size_) {
    munmap(data_ + released_, size_ - released_);
  }
  data_ = nullptr;
}

int ReadLogText(const char* path, LogText* text) {
  // Never through a link, and never waiting for a FIFO's writer.
  const Descriptor file(
      open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() == -1) return errno;
  if (const int refused = NotOwnDump(file.get())) return refused;
  const size_t size = FileSize(file.get());
  const size_t parts = PartsFor(size);
  // Room for the file, one byte more, so that the read that meets its end
  // has room to ask for, and the terminator. Read in parts, its pages are
  // each filled by the part that reads them.
  LogText buffer = parts > 1 ? LogText(size + 2, 0) : LogText(size + 2);
  size_t filled = 0;
  if (parts > 1) {
    const int error = ReadInParts(file.get(), size, parts, &buffer, &filled);
    if (error != 0) return error;
  }
  for (;;) {
    if (filled == buffer.size() - 1) {
      // The file has grown since it was measured; make room for the rest.
      LogText larger(2 * buffer.size());
      memcpy(larger.data(), buffer.data(), filled);
      buffer = std::move(larger);
    }
    const ssize_t got =
        read(file.get(), buffer.data() + filled, buffer.size() - 1 - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  buffer.set_length(filled);
  *text = std::move(buffer);
  return 0;
}

}  // namespace dr
