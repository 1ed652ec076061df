#include "log/download_writer.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace dr {
namespace {

sigset_t PipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool PipeSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

DownloadWriter::DownloadWriter(std::FILE* out) : out_(out) {
  text_.reserve(kFlushSize + 4096);
  const sigset_t pipe_signal = PipeSignal();
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved_mask_);
  pipe_signal_was_pending_ = PipeSignalPending();
}

DownloadWriter::~DownloadWriter() {
  // A SIGPIPE that a failed write raised belongs to that write, which is
  // reported already; one that was pending before is left for its owner.
  if (error_ == EPIPE && !pipe_signal_was_pending_) {
    const sigset_t pipe_signal = PipeSignal();
    const timespec no_wait = {0, 0};
    // With no SIGPIPE pending, the zero timeout gives EAGAIN and ends the loop.
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == -1 &&
           errno == EINTR) {
    }
  }
  // Comes after the loop, since unblocking a pending SIGPIPE would deliver it.
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

void DownloadWriter::Fail(const char* call) {
  failed_call_ = call;
  error_ = errno != 0 ? errno : EIO;
}

void DownloadWriter::WriteBytes(std::string_view bytes) {
  if (failed()) return;
  errno = 0;
  if (!bytes.empty() &&
      std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
    Fail("fwrite");
  }
}

void DownloadWriter::Write() {
  WriteBytes(text_);
  text_.clear();
}

void DownloadWriter::PutPiece(std::string_view bytes) {
  if (bytes.size() < kFlushSize) {
    text_.append(bytes);
    FlushIfFull();
    return;
  }
  Write();
  WriteBytes(bytes);
}

bool DownloadWriter::Finish() {
  Write();
  if (failed()) return false;
  errno = 0;
  if (std::fflush(out_) != 0) Fail("fflush");
  return !failed();
}

}  // namespace dr
