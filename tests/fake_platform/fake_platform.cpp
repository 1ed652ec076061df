/*
 * Plays the platform for tests: it keeps logs, settings and targets in memory, records the calls
 * made to it and gives scripted answers. The C functions reach the single live object through
 * Installed and report to Enter, which notes the call and looks for an answer set earlier by
 * FailCall or AnswerCall. Failures found along the way end up in one shared error state. A forked
 * child has only a copy of this memory, so after BecomeChild it also sends its calls down a pipe,
 * which TakeChildCalls reads in the parent.
 */
#include "tests/fake_platform/fake_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

namespace qumo::test {
namespace {

// Set by the constructor and cleared by the destructor; it does not own the object.
FakePlatform* installed = nullptr;

const char kLogFileName[] = "drlog.db";

// A call as it crosses the pipe from a child: its length, then the
// function, the ids and the arguments, each ended by a zero byte.
std::string EncodeCall(const PlatformCall& call) {
  // Function "f" with ids 0 and 0 and argument "a" gives a body of 8 bytes, sent after a 4-byte
  // length. An argument must hold no zero byte, or DecodeCall would split it in two.
  std::string body = call.function + '\0' + std::to_string(call.euid) + '\0' +
                     std::to_string(call.egid) + '\0';
  for (const std::string& arg : call.args) body += arg + '\0';
  // The length goes out in the machine's own byte order, which is enough between processes of one
  // host.
  const uint32_t length = static_cast<uint32_t>(body.size());
  return std::string(reinterpret_cast<const char*>(&length), sizeof(length)) +
         body;
}

PlatformCall DecodeCall(const std::string& body) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < body.size()) {
    const size_t end = body.find('\0', start);
    parts.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  // The first three parts are required, and at() throws when one is absent. Whatever follows them
  // is arguments, possibly none.
  PlatformCall call{parts.at(0), {}, 0, 0};
  call.euid = static_cast<uid_t>(std::stoul(parts.at(1)));
  call.egid = static_cast<gid_t>(std::stoul(parts.at(2)));
  call.args.assign(parts.begin() + 3, parts.end());
  return call;
}

bool ReadAll(int fd, std::string* data) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The end comes only once every copy of the write end is closed, so this blocks while the
    // child still holds its own.
    if (n == 0) return true;
    data->append(buffer, static_cast<size_t>(n));
  }
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // An error drops the rest silently; Enter still keeps the call in the child's own list.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string MakeDirectory() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/qumo-fake-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    perror("fake platform: mkdtemp");
    abort();
  }
  return pattern;
}

}  // namespace

const char FakePlatform::kClearedEvent[] =
    "The disaster-recovery log was cleared.";

std::string TargetKey(const std::string& prefix, const std::string& name) {
  // The zero byte keeps pairs apart that would otherwise join to the same text, such as "ab" with
  // "c" and "a" with "bc".
  return prefix + '\0' + name;
}

FakePlatform::FakePlatform() : directory_(MakeDirectory()) {
  if (installed != nullptr) {
    fprintf(stderr, "fake platform: a second FakePlatform while one lives\n");
    abort();
  }
  installed = this;
}

FakePlatform::~FakePlatform() {
  // These are the pipes of children whose calls were never taken.
  for (int fd : child_pipes_) close(fd);
  std::error_code ignored;
  // With an error code given, a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(directory_, ignored);
  installed = nullptr;
}

FakePlatform* FakePlatform::Installed() { return installed; }

void FakePlatform::SetLogRecords(std::vector<FakeLogRecord> records) {
  records_ = std::move(records);
  // An empty list still makes the log exist; only RemoveLog makes it absent.
  set_log_exists(true);
}

void FakePlatform::AddLogRecord(FakeLogRecord record) {
  records_.push_back(std::move(record));
  set_log_exists(true);
}

void FakePlatform::RemoveLog() {
  records_.clear();
  set_log_exists(false);
}

std::string FakePlatform::LogFilePath() const {
  return directory_ + "/" + kLogFileName;
}

// The module tells an absent log by its file, so the file is really there
// exactly while the log exists.
void FakePlatform::set_log_exists(bool exists) {
  log_exists_ = exists;
  const std::string path = LogFilePath();
  if (exists) {
    // The file is opened without O_TRUNC and nothing is written to it, as the records themselves
    // live in records_.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  } else {
    unlink(path.c_str());
  }
}

time_t FakePlatform::Now() const {
  return now_.has_value() ? *now_ : time(nullptr);
}

void FakePlatform::SetPolicyText(const std::string& prefix,
                                 const std::string& name, std::string text) {
  policies_[TargetKey(prefix, name)] = std::move(text);
}

void FakePlatform::SetTimezoneText(const std::string& prefix,
                                   const std::string& name, std::string text) {
  timezones_[TargetKey(prefix, name)] = std::move(text);
}

std::optional<std::string> FakePlatform::PolicyText(
    const std::string& prefix, const std::string& name) const {
  const auto found = policies_.find(TargetKey(prefix, name));
  // nullopt means never set, which differs from a text set to empty.
  if (found == policies_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> FakePlatform::TimezoneText(
    const std::string& prefix, const std::string& name) const {
  const auto found = timezones_.find(TargetKey(prefix, name));
  if (found == timezones_.end()) return std::nullopt;
  return found->second;
}

void FakePlatform::AddTarget(const std::string& prefix,
                             const std::string& name) {
  targets_.insert(TargetKey(prefix, name));
}

bool FakePlatform::HasTarget(const std::string& prefix,
                             const std::string& name) const {
  return targets_.count(TargetKey(prefix, name)) != 0;
}

void FakePlatform::SetSnapshotLimits(int share, int lun, int volume) {
  limits_[0] = share;
  limits_[1] = lun;
  limits_[2] = volume;
}

void FakePlatform::SetConfigValue(const std::string& file,
                                  const std::string& key,
                                  const std::string& value) {
  // Setting one key also makes the file known, so NUBCFileGetKeyValue then answers its other keys
  // with an empty text instead of failing.
  config_[file][key] = value;
}

void FakePlatform::SetText(const std::string& section, const std::string& key,
                           const std::string& text) {
  texts_[section][key] = text;
}

void FakePlatform::FailCall(const std::string& function, int n,
                            ErrorState error, int result) {
  // n counts from now on: after 3 calls of the function, n = 1 hits the fourth. error becomes the
  // error state only when that call happens.
  injections_.push_back({function, Injection{counts_[function] + n, true,
                                             std::move(error), result}});
}

void FakePlatform::AnswerCall(const std::string& function, int n, int result) {
  // Unlike FailCall, this leaves the error state as it was.
  injections_.push_back(
      {function, Injection{counts_[function] + n, false, {}, result}});
}

std::vector<std::string> FakePlatform::CallNames() const {
  std::vector<std::string> names;
  for (const PlatformCall& call : calls_) names.push_back(call.function);
  return names;
}

FakePlatform::Answer FakePlatform::Enter(const char* function,
                                         std::vector<std::string> args) {
  const std::lock_guard<std::mutex> lock(calls_mutex_);
  // The effective ids are read at the moment of the call, so a test can tell which account made
  // it.
  PlatformCall call{function, std::move(args), geteuid(), getegid()};
  // Sent before the call is moved into calls_, which would leave nothing to encode.
  if (child_write_end_ >= 0) WriteAll(child_write_end_, EncodeCall(call));
  calls_.push_back(std::move(call));
  const long count = ++counts_[function];
  for (const auto& [name, injection] : injections_) {
    // Each function's count only grows, so an injection fires at most once. If two name the same
    // call, the one added first wins.
    if (name != function || injection.call != count) continue;
    if (injection.fails) error_ = injection.error;
    return Answer{true, injection.result};
  }
  return Answer{false, 0};
}

void FakePlatform::RecordFailure(ErrorState error) {
  // Takes the same mutex as Enter, so it must not be called while that is held.
  const std::lock_guard<std::mutex> lock(calls_mutex_);
  error_ = std::move(error);
}

const char* FakePlatform::InternedFile(const std::string& file) {
  const std::lock_guard<std::mutex> lock(calls_mutex_);
  return files_.insert(file).first->c_str();
}

void FakePlatform::BecomeChild(int write_end) {
  // Drops what fork copied from the parent: its read ends and its recorded calls. The counts and
  // injections stay, so call numbers go on from where they stood at the fork.
  for (int fd : child_pipes_) close(fd);
  child_pipes_.clear();
  calls_.clear();
  child_write_end_ = write_end;
}

// Waits for each child to close its end, so a child that never finishes blocks this. Calls are
// grouped by child in the order the children were added, not by time, and a second call returns
// only those of children added since.
std::vector<PlatformCall> FakePlatform::TakeChildCalls() {
  std::vector<PlatformCall> calls;
  for (int fd : child_pipes_) {
    std::string data;
    ReadAll(fd, &data);
    close(fd);
    size_t at = 0;
    while (at + sizeof(uint32_t) <= data.size()) {
      uint32_t length = 0;
      memcpy(&length, data.data() + at, sizeof(length));
      // A record with length 8 takes 12 bytes: at moves from 0 to 4 here and to 12 after the body.
      at += sizeof(length);
      calls.push_back(DecodeCall(data.substr(at, length)));
      at += length;
    }
  }
  child_pipes_.clear();
  return calls;
}

}  // namespace qumo::test
