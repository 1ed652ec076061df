// Memory for the log query: the text of a dumped log, read once into
// memory of the module's own, and the arrays that point into it.
#ifndef QUMO_LOG_LOG_TEXT_H_
#define QUMO_LOG_LOG_TEXT_H_

#include <stddef.h>

#include <utility>

namespace dr {

// Memory for the query's large arrays. Large blocks are mapped for them by
// the module, in huge pages where the kernel has them, and their first
// |populate| bytes, which are about to be written, are filled at once rather
// than fault by fault. Small ones come from the heap. Move-only; freed when
// it goes.
class LogMemory {
 public:
  LogMemory() = default;
  // Throws std::bad_alloc when there is no memory.
  LogMemory(size_t bytes, size_t populate);
  LogMemory(LogMemory&& other) noexcept;
  LogMemory& operator=(LogMemory&& other) noexcept;
  LogMemory(const LogMemory&) = delete;
  LogMemory& operator=(const LogMemory&) = delete;
  ~LogMemory();

  void* data() const { return data_; }
  size_t size() const { return size_; }

  // Gives the memory of the bytes before |front| back to the system, once
  // nothing reads them any more: of a mapped block, the whole huge pages
  // there are unmapped (reading them faults); a block from the heap stays
  // whole until it goes.
  void ReleaseFront(size_t front);

  // Of a mapped block, fills the pages of the bytes from |from| to |to| at
  // once, as the constructor fills its first ones; of one from the heap,
  // nothing.
  void Populate(size_t from, size_t to);
  // Of a mapped block, gives back the memory of the whole pages between
  // |from| and |to|, which hold nothing any more (reading them then gives
  // zeros); of one from the heap, nothing.
  void Discard(size_t from, size_t to);
  // Of a mapped block, has its pages not yet filled come in small pages,
  // so that memory written sparsely costs only what is written.
  void UseSmallPages();

 private:
  void Free();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;  // the bytes from data_ on that are unmapped
};

// An array of at most |capacity| elements, fixed when it is made, in a
// LogMemory: it never moves, and the room that stays unused costs no
// memory. Elements must be trivially copyable.
template <typename T>
class LogArray {
 public:
  LogArray() = default;
  // |populated| of the elements are expected to be written, and their pages
  // are filled at once.
  LogArray(size_t capacity, size_t populated)
      : memory_(capacity * sizeof(T), populated * sizeof(T)) {}
  LogArray(LogArray&& other) noexcept
      : memory_(std::move(other.memory_)),
        size_(std::exchange(other.size_, 0)) {}
  LogArray& operator=(LogArray&& other) noexcept {
    memory_ = std::move(other.memory_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // The caller keeps size() below the capacity the array was made with.
  void push_back(const T& element) { begin()[size_++] = element; }
  // At most the capacity; elements past the old size hold what the memory
  // held.
  void resize(size_t size) { size_ = size; }

  size_t size() const { return size_; }
  size_t capacity() const { return memory_.size() / sizeof(T); }
  bool empty() const { return size_ == 0; }
  T* begin() { return static_cast<T*>(memory_.data()); }
  T* end() { return begin() + size_; }
  const T* begin() const { return static_cast<const T*>(memory_.data()); }
  const T* end() const { return begin() + size_; }
  T& operator[](size_t i) { return begin()[i]; }
  const T& operator[](size_t i) const { return begin()[i]; }

  // The elements before |end| are read no more: see
  // LogMemory::ReleaseFront.
  void ReleaseBefore(const T* end) {
    memory_.ReleaseFront(static_cast<size_t>(end - begin()) * sizeof(T));
  }

  // The elements from |first| up to |last| of the capacity are about to be
  // written (LogMemory::Populate), or hold nothing any more
  // (LogMemory::Discard).
  void Populate(size_t first, size_t last) {
    memory_.Populate(first * sizeof(T), last * sizeof(T));
  }
  void Discard(size_t first, size_t last) {
    memory_.Discard(first * sizeof(T), last * sizeof(T));
  }
  void UseSmallPages() { memory_.UseSmallPages(); }

 private:
  LogMemory memory_;
  size_t size_ = 0;
};

// A text in a LogArray of its bytes, with room for |size| of them, all to
// be written, and a terminator after its length. Move-only; released when
// it goes.
class LogText {
 public:
  LogText() = default;
  // Throws std::bad_alloc.
  explicit LogText(size_t size) : LogText(size, size) {}
  // Only the pages of the first |populate| bytes are filled at once.
  LogText(size_t size, size_t populate) : bytes_(size, populate) {
    if (size > 0) bytes_[0] = '\0';
  }

  char* data() { return bytes_.begin(); }
  const char* data() const { return bytes_.begin(); }
  size_t size() const { return bytes_.capacity(); }
  // The length of the text in it, at most size() - 1: a terminator follows.
  size_t length() const { return bytes_.size(); }
  void set_length(size_t length) {
    bytes_.resize(length);
    bytes_[length] = '\0';
  }

  // The text before |end| is read no more: see LogMemory::ReleaseFront.
  void ReleaseBefore(const char* end) { bytes_.ReleaseBefore(end); }
  // The bytes from |from| up to |to| are about to be written: see
  // LogMemory::Populate.
  void Populate(size_t from, size_t to) { bytes_.Populate(from, to); }

 private:
  LogArray<char> bytes_;
};

// Reads the whole file at |path| into |text|, terminated, with one pass over
// the file and no second copy. Returns 0, or the errno of the open or read
// that failed (|text| is then empty). Only a regular file of this
// process's effective user with one name is read: a link gives ELOOP,
// another kind of file EINVAL, another account's file or one with a second
// name EPERM. A large file is read in parts, each on a thread of its own
// (RunParts), the rest of a file that grew since it was measured after them.
int ReadLogText(const char* path, LogText* text);

}  // namespace dr

#endif  // QUMO_LOG_LOG_TEXT_H_
