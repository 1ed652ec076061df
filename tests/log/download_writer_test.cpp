// The download writer: what it hands the stream, and that the first write
// or flush that fails stops it, on a full disk and on a pipe nobody reads.
#include "log/download_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace dr {
namespace {

// A stream that takes |room| bytes and then fails every write with ENOSPC,
// counting the writes it was asked for.
struct FillingStream {
  size_t room;
  size_t taken = 0;
  int writes = 0;
};

ssize_t WriteInto(void* cookie, const char*, size_t size) {
  FillingStream* stream = static_cast<FillingStream*>(cookie);
  ++stream->writes;
  if (stream->taken + size > stream->room) {
    // A cookie's write tells a failure by writing nothing: the library
    // takes -1 for a count, and reads before the buffer.
    errno = ENOSPC;
    return 0;
  }
  stream->taken += size;
  return static_cast<ssize_t>(size);
}

FILE* OpenFilling(FillingStream* stream) {
  cookie_io_functions_t functions = {nullptr, WriteInto, nullptr, nullptr};
  FILE* out = fopencookie(stream, "w", functions);
  // Unbuffered: every write of the writer reaches the stream at once.
  setvbuf(out, nullptr, _IONBF, 0);
  return out;
}

bool PipeSignalPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool PipeSignalBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

// SIGPIPE's default action, which ends the process, while the object lives.
class DefaultPipeSignal {
 public:
  DefaultPipeSignal() { saved_ = signal(SIGPIPE, SIG_DFL); }
  ~DefaultPipeSignal() { signal(SIGPIPE, saved_); }

 private:
  sighandler_t saved_;
};

TEST(DownloadWriterTest, HandsEveryByteToTheStreamInOrder) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  std::string expected;
  {
    DownloadWriter download(out);
    for (int i = 0; i < 20000; ++i) {
      const std::string line = "line " + std::to_string(i) + "\r\n";
      download.Put(line);
      expected += line;
      download.FlushIfFull();
    }
    EXPECT_TRUE(download.Finish());
    EXPECT_FALSE(download.failed());
  }
  fclose(out);
  EXPECT_EQ(std::string(data, size), expected);
  free(data);
}

TEST(DownloadWriterTest, TheFirstFailedWriteStopsTheWriting) {
  FillingStream stream{100 * 1024};
  FILE* out = OpenFilling(&stream);
  {
    DownloadWriter download(out);
    int pieces = 0;
    while (!download.failed() && pieces < 1000) {
      download.Put(std::string(1024, 'x'));
      download.FlushIfFull();
      ++pieces;
    }
    EXPECT_TRUE(download.failed());
    // 64 KiB go through; the next 64 KiB do not fit.
    EXPECT_EQ(pieces, 128);
    const int writes = stream.writes;
    download.Put("more");
    download.FlushIfFull();
    EXPECT_FALSE(download.Finish());
    EXPECT_EQ(stream.writes, writes);
    EXPECT_STREQ(download.failed_call(), "fwrite");
    EXPECT_EQ(download.error(), ENOSPC);
  }
  fclose(out);
}

TEST(DownloadWriterTest, AFullDiskFailsTheFlush) {
  FILE* out = fopen("/dev/full", "w");
  ASSERT_NE(out, nullptr);
  {
    DownloadWriter download(out);
    download.Put("Content-Type: text/csv\r\n\r\n");
    EXPECT_FALSE(download.Finish());
    EXPECT_STREQ(download.failed_call(), "fflush");
    EXPECT_EQ(download.error(), ENOSPC);
  }
  fclose(out);
}

TEST(DownloadWriterTest, APipeNobodyReadsFailsTheWriteAndLeavesNoSignal) {
  const DefaultPipeSignal default_action;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  FILE* out = fdopen(ends[1], "w");
  ASSERT_NE(out, nullptr);
  ASSERT_FALSE(PipeSignalBlocked());
  {
    DownloadWriter download(out);
    download.Put(std::string(200 * 1024, 'x'));
    download.FlushIfFull();
    EXPECT_FALSE(download.Finish());
    EXPECT_STREQ(download.failed_call(), "fwrite");
    EXPECT_EQ(download.error(), EPIPE);
  }
  // Still here: the signal was held back, and taken back after.
  EXPECT_FALSE(PipeSignalPending());
  EXPECT_FALSE(PipeSignalBlocked());
  fclose(out);
}

TEST(DownloadWriterTest, ASignalPendingBeforeIsLeftPending) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t saved;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved), 0);
  ASSERT_EQ(raise(SIGPIPE), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  FILE* out = fdopen(ends[1], "w");
  {
    DownloadWriter download(out);
    download.Put("x");
    EXPECT_FALSE(download.Finish());
    EXPECT_EQ(download.error(), EPIPE);
  }
  fclose(out);
  EXPECT_TRUE(PipeSignalPending());
  EXPECT_TRUE(PipeSignalBlocked());
  const timespec no_wait = {0, 0};
  EXPECT_EQ(sigtimedwait(&pipe_signal, nullptr, &no_wait), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace
}  // namespace dr
