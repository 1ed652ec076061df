// An in-memory appliance for the module's unit tests: every platform
// function the module calls (platform/qumo_log.h, qumo_retention.h,
// qumo_snapshot.h, nubc.h and the host's classes of webapi_host.h) is
// defined by this library and answered by the FakePlatform object that the
// test holds.
//
// Contract:
// - At most one FakePlatform lives at a time; while it lives, every platform
//   call goes to it. A platform call with none alive aborts the test
//   program (the host's classes excepted: they need no appliance, and a
//   StringBundle built then has no texts).
// - A test sets what each call answers (the setters below). Unset, the log
//   is absent, no policy or time zone is stored, no target exists, every
//   snapshot limit is 256, no configuration file exists and no text is set.
// - Every call is recorded with its arguments as text and the effective
//   user and group ids it was made with (read with geteuid and getegid at
//   the start of the call), so a test can check which calls ran raised.
//   Calls may come from several threads at once (the module reads a large
//   log in parts): each is recorded whole, in the order they entered.
// - FailCall makes the Nth call of a function from now on fail: it does
//   nothing else, sets the error state that NUBCErrGet, NUBCErrorGetFile and
//   NUBCErrorGetLine then give, and returns |result|. AnswerCall makes it
//   return |result| without doing anything and without an error state.
//   QUMOLogGet1's failures remove the caller's regular file, as the real
//   store does.
// - The log file and the temporary files live in a directory of the fake's
//   own (mode 0700, under $TMPDIR or /tmp), removed with the fake. The
//   dump QUMOLogGet1 writes follows the store's line format and file
//   checks.
// - NUBCProcForkChildNoWait really starts a detached child (through an
//   intermediate process the call waits for). The child's calls are sent
//   back to the test over a pipe; TakeChildCalls waits for every child
//   started so far to end and gives their calls. What the child changes
//   stays in the child.
#ifndef QUMO_TESTS_FAKE_PLATFORM_FAKE_PLATFORM_H_
#define QUMO_TESTS_FAKE_PLATFORM_FAKE_PLATFORM_H_

#include <sys/types.h>
#include <time.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qumo::test {

// The base library's record of a failure.
struct ErrorState {
  int code = 0;
  std::string file;
  int line = 0;
};

// One record of the log store, as QUMOLogGet1 writes it: LEVEL is the
// level's number ("1" information, "2" warning, "3" error).
struct FakeLogRecord {
  std::string level;
  std::string time;
  std::string user;
  std::string event;
  std::string field2 = "0";
  std::string field4 = "0";
};

// One call into the platform.
struct PlatformCall {
  std::string function;
  std::vector<std::string> args;
  uid_t euid;
  gid_t egid;
};

// The codes of the failures the fake itself finds (a bad argument, a file
// it refuses); an injected failure carries the test's own state.
enum FakeErrorCode {
  kFakeBadArgument = 0x0101,
  kFakeRefusedFile = 0x0102,
  kFakeMissing = 0x0103,
  kFakeNoRoom = 0x0104,
  kFakeSystemCall = 0x0105,
};

class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The live fake, or null.
  static FakePlatform* Installed();

  // The log store. Setting records makes the log file exist; RemoveLog
  // makes it absent (QUMOLogFilePathGet then names a missing file).
  void SetLogRecords(std::vector<FakeLogRecord> records);
  void AddLogRecord(FakeLogRecord record);
  void RemoveLog();
  const std::vector<FakeLogRecord>& log_records() const { return records_; }
  bool log_exists() const { return log_exists_; }
  std::string LogFilePath() const;
  // The account QUMOLogClean's record names and the time it carries.
  void SetClearingAccount(std::string account) {
    clearing_account_ = std::move(account);
  }
  void SetClock(time_t now) { now_ = now; }
  // The event text of the record that QUMOLogClean leaves.
  static const char kClearedEvent[];

  // The retention library's records, keyed by prefix ("Share#") and name;
  // the stored text is answered as it is, valid JSON or not.
  void SetPolicyText(const std::string& prefix, const std::string& name,
                     std::string text);
  void SetTimezoneText(const std::string& prefix, const std::string& name,
                       std::string text);
  std::optional<std::string> PolicyText(const std::string& prefix,
                                        const std::string& name) const;
  std::optional<std::string> TimezoneText(const std::string& prefix,
                                          const std::string& name) const;
  // The registry of protected targets.
  void AddTarget(const std::string& prefix, const std::string& name);
  bool HasTarget(const std::string& prefix, const std::string& name) const;

  // The snapshot limits of each kind.
  void SetSnapshotLimits(int share, int lun, int volume);
  // A key of a configuration file; the file then exists.
  void SetConfigValue(const std::string& file, const std::string& key,
                      const std::string& value);

  // The texts StringBundle gives, by section and key.
  void SetText(const std::string& section, const std::string& key,
               const std::string& text);

  // The Nth call of |function| from now on (1 is the next) fails with
  // |error| and returns |result|.
  void FailCall(const std::string& function, int n, ErrorState error,
                int result = -1);
  // The Nth call of |function| from now on returns |result| and does
  // nothing else.
  void AnswerCall(const std::string& function, int n, int result);

  // The calls made in this process, oldest first.
  const std::vector<PlatformCall>& calls() const { return calls_; }
  // Their function names only.
  std::vector<std::string> CallNames() const;
  void ClearCalls() { calls_.clear(); }
  // Waits for every child started so far to end; their calls, in order.
  std::vector<PlatformCall> TakeChildCalls();

  // What the C functions call; not for tests.
  struct Answer {
    bool injected;
    int result;
  };
  Answer Enter(const char* function, std::vector<std::string> args);
  void RecordFailure(ErrorState error);
  const ErrorState& error_state() const { return error_; }
  const char* InternedFile(const std::string& file);
  std::string ScratchDirectory() const { return directory_; }
  std::vector<FakeLogRecord>& mutable_log_records() { return records_; }
  void set_log_exists(bool exists);
  time_t Now() const;
  const std::string& clearing_account() const { return clearing_account_; }
  char* time_text() { return time_text_; }
  std::map<std::string, std::string>& policies() { return policies_; }
  std::map<std::string, std::string>& timezones() { return timezones_; }
  std::set<std::string>& targets() { return targets_; }
  int snapshot_limit(int kind) const { return limits_[kind]; }
  const std::map<std::string, std::map<std::string, std::string>>& config()
      const {
    return config_;
  }
  const std::map<std::string, std::map<std::string, std::string>>& texts()
      const {
    return texts_;
  }
  void AddChild(int read_end) { child_pipes_.push_back(read_end); }
  void BecomeChild(int write_end);

 private:
  struct Injection {
    long call;  // the count of the function's calls at which it applies
    bool fails;
    ErrorState error;
    int result;
  };

  std::string directory_;
  bool log_exists_ = false;
  std::vector<FakeLogRecord> records_;
  std::string clearing_account_ = "admin";
  std::optional<time_t> now_;
  char time_text_[64] = {};
  std::map<std::string, std::string> policies_;
  std::map<std::string, std::string> timezones_;
  std::set<std::string> targets_;
  int limits_[3] = {256, 256, 256};
  std::map<std::string, std::map<std::string, std::string>> config_;
  std::map<std::string, std::map<std::string, std::string>> texts_;
  std::map<std::string, long> counts_;
  std::vector<std::pair<std::string, Injection>> injections_;
  std::vector<PlatformCall> calls_;
  ErrorState error_;
  std::set<std::string> files_;
  std::vector<int> child_pipes_;
  int child_write_end_ = -1;
  // Held by what the C functions call, which threads may call at once.
  std::mutex calls_mutex_;
};

// The key the retention records are stored under.
std::string TargetKey(const std::string& prefix, const std::string& name);

}  // namespace qumo::test

#endif  // QUMO_TESTS_FAKE_PLATFORM_FAKE_PLATFORM_H_
