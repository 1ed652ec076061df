#include "log/log_text.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace dr {

namespace {

// Below this, arrays come from the heap: a mapping of their own would cost
// more than the faults it saves.
constexpr size_t kMappedArraySize = 1 << 20;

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
void* AllocateLogArray(size_t bytes, size_t populate) {
  if (bytes < kMappedArraySize) return ::operator new(bytes);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  madvise(memory, bytes, MADV_HUGEPAGE);
  if (populate > 0) {
    madvise(memory, std::min(populate, bytes), MADV_POPULATE_WRITE);
  }
  return memory;
}

void FreeLogArray(void* memory, size_t bytes) {
  if (bytes < kMappedArraySize) {
    ::operator delete(memory);
  } else {
    munmap(memory, bytes);
  }
}

LogText::LogText(size_t size)
    : data_(size == 0 ? nullptr
                      : static_cast<char*>(AllocateLogArray(size, size))),
      size_(size) {
  if (data_ != nullptr) data_[0] = '\0';
}

LogText::LogText(LogText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      length_(std::exchange(other.length_, 0)) {}

LogText& LogText::operator=(LogText&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) FreeLogArray(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

LogText::~LogText() {
  if (data_ != nullptr) FreeLogArray(data_, size_);
}

int ReadLogText(const char* path, LogText* text) {
  // Never through a link, and never waiting for a FIFO's writer.
  const Descriptor file(
      open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() == -1) return errno;
  if (const int refused = NotOwnDump(file.get())) return refused;
  // Room for the file, one byte more, so that the read that meets its end
  // has room to ask for, and the terminator.
  LogText buffer(FileSize(file.get()) + 2);
  size_t filled = 0;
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
