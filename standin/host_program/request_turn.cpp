#include "request_turn.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "files.h"
#include "monotonic_clock.h"
#include "privileges.h"
#include "qumo_appliance.h"

namespace qumo::webapi {

namespace {

using qumo::common::NowMs;

constexpr char kRunDirectory[] = "run";
constexpr mode_t kRunDirectoryMode = 0755;
constexpr char kTurnDirectory[] = "qumo-turns";
constexpr mode_t kTurnDirectoryMode = 0700;
constexpr mode_t kTurnFileMode = 0600;
constexpr long kRetryMs = 20;

void SleepMs(long ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The turn directory of the state root, reached as every directory of the
// root is (files.h) and made when missing: run/ with mode 0755, qumo-turns/
// with 0700, both the root's account's and writable by no other.
files::Status OpenTurnDirectory(files::Directory* turns) {
  char root[PATH_MAX];
  if (QUMOApplianceRootGet(root, sizeof(root)) != 0) {
    files::Status unnamed;
    unnamed.kind = files::Status::Kind::kFailed;
    unnamed.why = "name";
    unnamed.path = "the state root";
    unnamed.error = ENAMETOOLONG;
    return unnamed;
  }
  files::Directory run;
  const files::Status opened =
      files::OpenDirectoryBelow(root, files::ProcessTrust(), kRunDirectory,
                                kRunDirectoryMode, true, &run);
  if (!opened.ok()) return opened;
  return files::OpenDirectoryIn(run, kTurnDirectory, kTurnDirectoryMode, true,
                                turns);
}

// The rules of a turn file: the appliance's, closed to every other account.
files::FileRules TurnFileRules(const files::Directory& turns) {
  files::FileRules rules;
  rules.owner = turns.owner();
  rules.forbidden_mode = 077;
  return rules;
}

}  // namespace

RequestTurn::~RequestTurn() {
  if (fd_ >= 0) close(fd_);
}

TurnResult RequestTurn::Take(const RequestBounds& bounds, std::string* error) {
  // The turn files are the appliance's; they are made and opened with its
  // ids, and belong to the account of the state root.
  files::Directory directory;
  files::Status reached;
  RunWithSavedRootIds([&] { reached = OpenTurnDirectory(&directory); });
  if (!reached.ok()) {
    *error = reached.Text();
    return TurnResult::kUnusable;
  }
  const files::FileRules rules = TurnFileRules(directory);
  const long deadline = NowMs() + bounds.wait_ms;
  bool first_round = true;
  for (;;) {
    int usable = 0;
    for (int turn = 0; turn < bounds.max_running; ++turn) {
      const std::string name = "turn." + std::to_string(turn);
      int fd = -1;
      bool made = false;
      files::Status opened;
      RunWithSavedRootIds([&] {
        opened = files::OpenOrCreateFileIn(directory, name, O_RDONLY,
                                           kTurnFileMode, rules, &fd, &made);
      });
      if (opened.kind == files::Status::Kind::kRefused) {
        if (first_round) {
          syslog(LOG_WARNING, "%s, never waited on", opened.Text().c_str());
        }
        continue;
      }
      if (!opened.ok()) {
        *error = opened.Text();
        return TurnResult::kUnusable;
      }
      ++usable;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        return TurnResult::kTaken;
      }
      close(fd);
    }
    first_round = false;
    if (usable == 0) {
      *error = "none of the " + std::to_string(bounds.max_running) +
               " turn files is usable";
      return TurnResult::kUnusable;
    }
    const long left = deadline - NowMs();
    if (left <= 0) break;
    SleepMs(left < kRetryMs ? left : kRetryMs);
  }
  *error = "all " + std::to_string(bounds.max_running) +
           " turns stayed taken for " + std::to_string(bounds.wait_ms) + " ms";
  return TurnResult::kBusy;
}

}  // namespace qumo::webapi
