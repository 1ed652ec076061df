// Memory for the log query: the text of a dumped log, read once into
// memory of the module's own, and the arrays that point into it.
#ifndef QUMO_LOG_LOG_TEXT_H_
#define QUMO_LOG_LOG_TEXT_H_

#include <stddef.h>

#include <utility>

namespace dr {

// Memory for the query's large arrays. Large ones are mapped for them by
// the module, in huge pages where the kernel has them, and their first
// |populate| bytes, which are about to be written, are filled at once rather
// than fault by fault. Small ones come from the heap. Throws std::bad_alloc
// when there is no memory. |bytes| must be the same in both calls.
void* AllocateLogArray(size_t bytes, size_t populate);
void FreeLogArray(void* memory, size_t bytes);

// A text of |size| bytes in memory from AllocateLogArray. Move-only;
// released when it goes.
class LogText {
 public:
  LogText() = default;
  // Room for |size| bytes, all to be written; throws std::bad_alloc.
  explicit LogText(size_t size);
  LogText(LogText&& other) noexcept;
  LogText& operator=(LogText&& other) noexcept;
  LogText(const LogText&) = delete;
  LogText& operator=(const LogText&) = delete;
  ~LogText();

  char* data() const { return data_; }
  size_t size() const { return size_; }
  // The length of the text in it, at most size() - 1: a terminator follows.
  size_t length() const { return length_; }
  void set_length(size_t length) {
    length_ = length;
    data_[length] = '\0';
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t length_ = 0;
};

// Reads the whole file at |path| into |text|, terminated, with one pass over
// the file and no second copy. Returns 0, or the errno of the open or read
// that failed (|text| is then empty). Only a regular file of this
// process's effective user with one name is read: a link gives ELOOP,
// another kind of file EINVAL, another account's file or one with a second
// name EPERM.
int ReadLogText(const char* path, LogText* text);

// An array of at most |capacity| elements, fixed when it is made, in memory
// from AllocateLogArray: it never moves, and the room that stays unused
// costs no memory. Elements must be trivially copyable.
template <typename T>
class LogArray {
 public:
  LogArray() = default;
  // |populated| of the elements are expected to be written, and their pages
  // are filled at once.
  LogArray(size_t capacity, size_t populated)
      : data_(capacity == 0
                  ? nullptr
                  : static_cast<T*>(AllocateLogArray(capacity * sizeof(T),
                                                     populated * sizeof(T)))),
        capacity_(capacity) {}
  LogArray(LogArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  LogArray& operator=(LogArray&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  LogArray(const LogArray&) = delete;
  LogArray& operator=(const LogArray&) = delete;
  ~LogArray() { Release(); }

  // The caller keeps size() below the capacity the array was made with.
  void push_back(const T& element) { data_[size_++] = element; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  void Release() {
    if (data_ != nullptr) FreeLogArray(data_, capacity_ * sizeof(T));
    data_ = nullptr;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace dr

#endif  // QUMO_LOG_LOG_TEXT_H_
