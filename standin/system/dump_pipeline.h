// The lines of a dump made from parts: runs of records in a chunk's format
// (dump_chunks.h), handed over in order by the thread that reads the store.
// Helper threads turn parts into lines while that thread reads on, and each
// part's lines are written to the file in the order the parts came. When
// no helper starts, the reading thread does all of it itself, in the same
// order, so the file is the same either way.
#ifndef QUMO_STANDIN_SYSTEM_DUMP_PIPELINE_H_
#define QUMO_STANDIN_SYSTEM_DUMP_PIPELINE_H_

#include <pthread.h>
#include <stddef.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "local_time_text.h"

namespace qumo::system {

// Bytes written before they are read, kept from one part to the next so
// that a part does not map and fault in fresh memory.
class LineBuffer {
 public:
  // Room for |more| bytes after the first |used|, which are kept.
  char* Room(size_t used, size_t more);
  const char* data() const { return data_.get(); }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

class DumpPipeline {
 public:
  // Writes to |fd|; |host| is the host name of every line.
  DumpPipeline(int fd, const std::string& host);
  // Finishes, when Finish() was not called.
  ~DumpPipeline();
  DumpPipeline(const DumpPipeline&) = delete;
  DumpPipeline& operator=(const DumpPipeline&) = delete;

  // The empty buffer (its old bytes still there) for the records of the
  // next part, which the caller fills and then hands over; nullptr once
  // the dump has failed, when reading on is no use. Waits while every
  // part is in use, meanwhile doing their work.
  std::string* NextPart();
  void HandOver();

  // Waits until every part handed over is written and ends the helpers.
  // QUMO_ERR_NONE, or the class of what failed: QUMO_ERR_IO for a write,
  // QUMO_ERR_STORAGE for a part that held no records, QUMO_ERR_NO_MEMORY.
  int Finish();

  // The lines written, once finished.
  long long lines() const { return lines_; }

 private:
  enum class State { kFree, kQueued, kFormatting, kFormatted };
  struct Part {
    State state = State::kFree;
    std::string records;
    LineBuffer lines;
    size_t length = 0;
  };

  static void* HelperThread(void* pipeline);
  void Help();
  void StartHelper();
  // Writes or formats one part when there is one to take; false when
  // there is none now.
  bool WorkOnce(std::unique_lock<std::mutex>& lock,
                LocalTimeFormatter* formatter, bool* first_of_helper);
  bool WriteNext(std::unique_lock<std::mutex>& lock);
  bool FormatNext(std::unique_lock<std::mutex>& lock,
                  LocalTimeFormatter* formatter, bool* first_of_helper);
  Part& PartOf(size_t sequence) { return parts_[sequence % parts_.size()]; }

  const int fd_;
  const std::string host_field_;
  LocalTimeFormatter formatter_;  // the caller's
  size_t helpers_allowed_;
  bool helper_refused_ = false;
  std::vector<pthread_t> helpers_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Part> parts_;
  // Parts the reader may fill before the first is written: one until a
  // helper runs, so that a dump without helpers takes one part's memory.
  size_t parts_in_use_ = 1;
  size_t handed_ = 0;  // parts handed over, numbered from 0
  size_t next_to_format_ = 0;
  size_t written_ = 0;        // parts written (or passed over after a failure)
  size_t head_written_ = 0;   // bytes written of the part after those
  size_t file_offset_ = 0;    // bytes written in all
  bool input_ended_ = false;  // every part is handed over
  bool writing_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  int failure_ = 0;
  long long lines_ = 0;
};

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_DUMP_PIPELINE_H_
