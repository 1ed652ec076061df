// The download's bytes on their way to the output stream: gathered in
// memory and handed to the stream some tens of kilobytes at a time, every
// write and the final flush checked. The first that fails stops the
// writing. While a writer lives, a closed pipe is a failed write, not the
// end of the process: SIGPIPE is held back from the calling thread, and one
// that a failed write raised is taken back before the writer goes.
#ifndef QUMO_LOG_DOWNLOAD_WRITER_H_
#define QUMO_LOG_DOWNLOAD_WRITER_H_

#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace dr {

class DownloadWriter {
 public:
  explicit DownloadWriter(std::FILE* out);
  ~DownloadWriter();
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;

  // What is still to be handed to the stream; append to it freely.
  std::string* text() { return &text_; }
  void Put(std::string_view bytes) { text_.append(bytes); }

  // Hands the gathered bytes to the stream once they are many; called
  // between pieces (lines, rows), so that each stays whole in memory.
  void FlushIfFull() {
    if (text_.size() >= kFlushSize) Write();
  }

  // Hands |bytes| on after what is gathered: a large piece goes to the
  // stream at once, without a copy; a small one is gathered like Put's.
  void PutPiece(std::string_view bytes);

  // True once a write or the flush failed; nothing more is written then.
  bool failed() const { return failed_call_ != nullptr; }

  // Hands the rest to the stream and flushes it. False when that or an
  // earlier write failed: failed_call() ("fwrite" or "fflush") and error()
  // (its errno) tell which.
  bool Finish();

  const char* failed_call() const { return failed_call_; }
  int error() const { return error_; }

 private:
  static constexpr size_t kFlushSize = 64 * 1024;

  void Write();
  void WriteBytes(std::string_view bytes);
  void Fail(const char* call);

  std::FILE* const out_;
  std::string text_;
  const char* failed_call_ = nullptr;
  int error_ = 0;
  sigset_t saved_mask_;
  bool pipe_signal_was_pending_ = false;
};

}  // namespace dr

#endif  // QUMO_LOG_DOWNLOAD_WRITER_H_
