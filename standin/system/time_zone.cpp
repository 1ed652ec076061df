#include "time_zone.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// The date library's POSIX TZ zones; its header defines functions that are
// not inline, so this is the one file that includes it.
#include <date/ptz.h>
#include <date/tz.h>

#include <chrono>
#include <exception>
#include <string_view>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"
#include "state_root.h"

namespace qumo::system {
namespace {

constexpr char kLocaltimeLink[] = "/etc/localtime";
// Without the leading slash, so that a relative link is read as well.
constexpr char kZoneDirectory[] = "usr/share/zoneinfo/";

// The zone name of the /etc/localtime link, or empty.
std::string LinkedZoneName() {
  char target[PATH_MAX];
  const ssize_t length = readlink(kLocaltimeLink, target, sizeof(target) - 1);
  if (length <= 0) return "";
  const std::string link(target, static_cast<size_t>(length));
  const size_t at = link.find(kZoneDirectory);
  if (at == std::string::npos) return "";
  return link.substr(at + strlen(kZoneDirectory));
}

// The checks of a POSIX TZ text, written after its definition (and the
// date library's reading of it): std offset [dst [offset] ,rule,rule].
// The library reads the form; these add the ranges it leaves unchecked, so
// that no value it cannot compute with reaches it.
class PosixTextCheck {
 public:
  explicit PosixTextCheck(std::string_view text) : text_(text) {}

  // Empty when |text| is a POSIX TZ text the library computes, else why not.
  std::string Problem() {
    if (!Name() || !Offset(24)) return problem_;
    if (Done()) return "";
    if (!Name()) return problem_;
    if (Done() || text_[at_] != ',') {
      if (!Done() && !Offset(24)) return problem_;
      if (Done()) {
        return "it names a summer time without the rules of when it begins "
               "and ends";
      }
    }
    if (!Expect(',') || !Rule() || !Expect(',') || !Rule()) return problem_;
    if (!Done()) return "it has something after its second rule";
    return "";
  }

 private:
  bool Done() const { return at_ == text_.size(); }

  bool Fail(const char* why) {
    if (problem_.empty()) problem_ = why;
    return false;
  }

  bool Expect(char c) {
    if (Done() || text_[at_] != c) return Fail("it is not a POSIX TZ text");
    ++at_;
    return true;
  }

  // A name: three or more letters, or <...> of three or more letters,
  // digits, '+' and '-'.
  bool Name() {
    size_t length = 0;
    if (!Done() && text_[at_] == '<') {
      ++at_;
      while (!Done() && (isalnum(static_cast<unsigned char>(text_[at_])) ||
                         text_[at_] == '+' || text_[at_] == '-')) {
        ++at_;
        ++length;
      }
      if (!Expect('>')) return false;
    } else {
      while (!Done() && isalpha(static_cast<unsigned char>(text_[at_]))) {
        ++at_;
        ++length;
      }
    }
    if (length < 3) return Fail("it is not a POSIX TZ text");
    return true;
  }

  // One to |digits| decimal digits, at most |limit|.
  bool Number(size_t digits, unsigned limit, const char* range,
              unsigned* value) {
    *value = 0;
    size_t count = 0;
    while (count < digits && !Done() &&
           isdigit(static_cast<unsigned char>(text_[at_]))) {
      *value = *value * 10 + static_cast<unsigned>(text_[at_] - '0');
      ++at_;
      ++count;
    }
    if (count == 0) return Fail("it is not a POSIX TZ text");
    if (*value > limit) return Fail(range);
    return true;
  }

  // [+|-]hh[:mm[:ss]], the hours at most |hours|.
  bool Offset(unsigned hours) {
    if (!Done() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    return Time(hours);
  }

  bool Time(unsigned hours) {
    unsigned value = 0;
    if (!Number(2, hours,
                hours == 24 ? "an offset has more than 24 hours"
                            : "a time has more than 99 hours",
                &value)) {
      return false;
    }
    for (int part = 0; part < 2 && !Done() && text_[at_] == ':'; ++part) {
      ++at_;
      if (!Number(2, 59, "a minute or second is more than 59", &value)) {
        return false;
      }
    }
    return true;
  }

  // Jn (1 to 365), n (0 to 365) or Mm.w.d (month 1 to 12, week 1 to 5,
  // weekday 0 to 6), then an optional /time of day (unsigned: the library
  // reads no negative one).
  bool Rule() {
    unsigned value = 0;
    if (!Done() && text_[at_] == 'J') {
      ++at_;
      if (!Number(3, 365, "a day of the year is more than 365", &value)) {
        return false;
      }
      if (value == 0) return Fail("a day of the year counted from J1 is 0");
    } else if (!Done() && text_[at_] == 'M') {
      ++at_;
      if (!Number(2, 12, "a month is not 1 to 12", &value)) return false;
      if (value == 0) return Fail("a month is not 1 to 12");
      if (!Expect('.') || !Number(1, 5, "a week is not 1 to 5", &value)) {
        return false;
      }
      if (value == 0) return Fail("a week is not 1 to 5");
      if (!Expect('.') || !Number(1, 6, "a weekday is not 0 to 6", &value)) {
        return false;
      }
    } else if (!Number(3, 365, "a day of the year is more than 365", &value)) {
      return false;
    }
    if (!Done() && text_[at_] == '/') {
      ++at_;
      return Time(99);
    }
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string problem_;
};

// Why |text| can never be a zone text, or empty; what any zone text must
// pass before it is looked up or read.
std::string FormRefusal(const std::string& text) {
  if (text.size() > kZoneTextMax) {
    return "it is longer than " + std::to_string(kZoneTextMax) + " bytes";
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "it holds a control character";
    }
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7E || c == ' ') {
      return "it holds a space or a character that is not ASCII";
    }
  }
  if (text.rfind('/', 0) == 0 || text.rfind(":/", 0) == 0) {
    return "it names a file (it begins with \"/\" or \":/\")";
  }
  if (text.find("..") != std::string::npos) return "it holds \"..\"";
  return "";
}

// Where the descriptor |fd| leads, as the kernel resolved it.
std::string OpenedPath(int fd) {
  char link[PATH_MAX];
  const ssize_t length = readlink(
      ("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof(link));
  return length > 0 ? std::string(link, static_cast<size_t>(length)) : "";
}

// Whether what |fd| opened lies beneath the directory |directory| opened.
bool Beneath(int directory, int fd) {
  const std::string top = OpenedPath(directory);
  const std::string path = OpenedPath(fd);
  return !top.empty() && path.size() > top.size() + 1 &&
         path.compare(0, top.size(), top) == 0 && path[top.size()] == '/';
}

// Opens the file of |name| in the zone directory, resolving every link on
// the way inside it (an absolute link, or one that climbs out, fails with
// EXDEV); -1 with errno set otherwise.
int OpenInZoneDirectory(const std::string& name, int flags) {
  const std::string directory_path = "/" + std::string(kZoneDirectory);
  const int directory =
      open(directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(
      syscall(SYS_openat2, directory, name.c_str(), &how, sizeof(how)));
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // Without openat2 (an old kernel, or a filter or tracer that does not
    // know it) the file is opened as named and then refused unless it
    // lies beneath the directory; only root can change the directory.
    fd = openat(directory, name.c_str(), flags | O_CLOEXEC);
    if (fd >= 0 && !Beneath(directory, fd)) {
      close(fd);
      fd = -1;
      errno = EXDEV;
    }
  }
  const int saved = errno;
  close(directory);
  errno = saved;
  return fd;
}

// Whether the file of |name| lies in the zone directory, reached through
// no link that leads out of it: "localtime", a link to /etc/localtime,
// does not.
bool LiesInZoneDirectory(const std::string& name) {
  const int fd = OpenInZoneDirectory(name, O_PATH);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The named zone of the database, or null. The database knows the zones it
// found in the zone directory, links to other files included; a name whose
// file lies elsewhere sets |*outside|.
const date::time_zone* NamedZone(const std::string& name, bool* outside) {
  *outside = false;
  try {
    const date::time_zone* zone = date::locate_zone(name);
    if (!LiesInZoneDirectory(name)) {
      *outside = true;
      return nullptr;
    }
    // Its file is read on first use: read it now, so that a zone whose
    // file cannot be read is refused here rather than failing later.
    zone->get_info(date::sys_seconds{});
    return zone;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The last line of the file of |name| in the zone directory: TZif files of
// version 2 and later end with "\n" TZ "\n".
std::string LastLineOfZoneFile(const std::string& name) {
  const int fd = OpenInZoneDirectory(name, O_RDONLY);
  if (fd < 0) return "";
  constexpr size_t kTail = kZoneTextMax + 2;
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string tail;
  if (size > 0) {
    const off_t start =
        size > static_cast<off_t>(kTail) ? size - static_cast<off_t>(kTail) : 0;
    tail.resize(static_cast<size_t>(size - start));
    const ssize_t got = pread(fd, &tail[0], tail.size(), start);
    tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  close(fd);
  if (tail.size() < 2 || tail.back() != '\n') return "";
  tail.pop_back();
  const size_t newline = tail.rfind('\n');
  return newline == std::string::npos ? "" : tail.substr(newline + 1);
}

}  // namespace

struct Zone::Rules {
  const date::time_zone* named = nullptr;
  std::optional<Posix::time_zone> posix;
};

std::string ApplianceTimeZone() {
  const char* tz = getenv("TZ");
  if (tz != nullptr && tz[0] != '\0') return tz;
  const std::string linked = LinkedZoneName();
  return linked.empty() ? "UTC" : linked;
}

std::optional<Zone> Zone::Read(const std::string& text, std::string* why) {
  std::string ignored;
  std::string& reason = why != nullptr ? *why : ignored;
  if (text.empty()) {
    reason = "it is empty";
    return std::nullopt;
  }
  reason = FormRefusal(text);
  if (!reason.empty()) return std::nullopt;
  auto rules = std::make_shared<Rules>();
  const bool colon = text[0] == ':';
  bool outside = false;
  rules->named = NamedZone(colon ? text.substr(1) : text, &outside);
  if (outside) {
    reason = "its file is outside the zone directory (a link leads out of it)";
    return std::nullopt;
  }
  if (rules->named == nullptr) {
    if (colon) {
      reason = "no zone of this machine has that name";
      return std::nullopt;
    }
    const std::string problem = PosixTextCheck(text).Problem();
    if (!problem.empty()) {
      reason = "it is neither a zone of this machine nor a POSIX TZ text (" +
               problem + ")";
      return std::nullopt;
    }
    try {
      rules->posix.emplace(text);
    } catch (const std::exception&) {
      reason = "it is neither a zone of this machine nor a POSIX TZ text";
      return std::nullopt;
    }
  }
  Zone zone;
  zone.rules_ = std::move(rules);
  return zone;
}

LocalTime Zone::At(time_t when) const {
  const date::sys_seconds utc{std::chrono::seconds{when}};
  const date::sys_info info = rules_->named != nullptr
                                  ? rules_->named->get_info(utc)
                                  : rules_->posix->get_info(utc);
  return {static_cast<int64_t>(when) + info.offset.count(),
          static_cast<long>(info.offset.count()), info.abbrev};
}

int64_t Zone::FirstAtOrAfter(int64_t local) const {
  const date::local_seconds at{std::chrono::seconds{local}};
  const date::sys_seconds utc =
      rules_->named != nullptr
          ? rules_->named->to_sys(at, date::choose::earliest)
          : rules_->posix->to_sys(at, date::choose::earliest);
  return utc.time_since_epoch().count();
}

// The second before the latest one whose local time is |local| + 1: for a
// skipped |local| + 1 the library gives the change, the first second after
// every local time up to |local|.
int64_t Zone::LastAtOrBefore(int64_t local) const {
  const date::local_seconds next{std::chrono::seconds{local + 1}};
  const date::sys_seconds utc =
      rules_->named != nullptr
          ? rules_->named->to_sys(next, date::choose::latest)
          : rules_->posix->to_sys(next, date::choose::latest);
  return utc.time_since_epoch().count() - 1;
}

std::string Zone::PosixTextOf(const std::string& name) {
  const std::string text = LastLineOfZoneFile(name);
  return !text.empty() && Read(text, nullptr) ? text : "";
}

std::string ZoneTextRefusal(const std::string& text) {
  std::string why;
  if (text.empty() || Zone::Read(text, &why)) return "";
  return why;
}

}  // namespace qumo::system

QUMO_EXPORT int QUMOApplianceTimeZoneGet(char* zone, size_t size) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (zone == nullptr || size == 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const std::string name = qumo::system::ApplianceTimeZone();
  if (name.size() >= size) {
    QUMO_RECORD_FAILURE(QUMO_ERR_NO_ROOM);
    return -1;
  }
  memcpy(zone, name.c_str(), name.size() + 1);
  return 0;
}

QUMO_EXPORT int QUMOZoneCheck(const char* zone, char* why, size_t size) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (zone == nullptr || (why == nullptr && size != 0)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const std::string refusal = qumo::system::ZoneTextRefusal(zone);
  if (refusal.empty()) return 0;
  if (size > 0) {
    const size_t length = std::min(refusal.size(), size - 1);
    memcpy(why, refusal.data(), length);
    why[length] = '\0';
  }
  return 1;
}

namespace {

// The zone |text| names, or nothing with the error state
// QUMO_ERR_BAD_ARGUMENT.
std::optional<qumo::system::Zone> ZoneOrBadArgument(const char* text) {
  std::optional<qumo::system::Zone> read =
      qumo::system::Zone::Read(text, nullptr);
  if (!read) QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
  return read;
}

}  // namespace

QUMO_EXPORT int QUMOZoneLocalTimes(const char* zone, const time_t* times,
                                   size_t count, QUMOLocalTime* local) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (zone == nullptr ||
      ((times == nullptr || local == nullptr) && count != 0)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const std::optional<qumo::system::Zone> read = ZoneOrBadArgument(zone);
  if (!read) return -1;
  for (size_t i = 0; i < count; ++i) {
    if (times[i] < qumo::system::kEarliestZoneTime ||
        times[i] > qumo::system::kLatestZoneTime) {
      QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
      return -1;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const qumo::system::LocalTime at = read->At(times[i]);
    const date::local_seconds seconds{std::chrono::seconds{at.seconds}};
    const date::local_days day = date::floor<date::days>(seconds);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> clock{seconds - day};
    QUMOLocalTime& out = local[i];
    out.year = static_cast<int>(ymd.year());
    out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    out.hour = static_cast<int>(clock.hours().count());
    out.minute = static_cast<int>(clock.minutes().count());
    out.second = static_cast<int>(clock.seconds().count());
    out.weekday = static_cast<int>(date::weekday{day}.c_encoding());
    out.offset = at.offset;
    const size_t length = std::min(at.abbrev.size(), sizeof(out.abbrev) - 1);
    memcpy(out.abbrev, at.abbrev.data(), length);
    out.abbrev[length] = '\0';
  }
  return 0;
}

QUMO_EXPORT int QUMOZoneTimeOfLocal(const char* zone, long long local, int last,
                                    time_t* when) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (zone == nullptr || when == nullptr ||
      local < qumo::system::kEarliestZoneTime ||
      local > qumo::system::kLatestZoneTime) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const std::optional<qumo::system::Zone> read = ZoneOrBadArgument(zone);
  if (!read) return -1;
  *when = static_cast<time_t>(last != 0 ? read->LastAtOrBefore(local)
                                        : read->FirstAtOrAfter(local));
  return 0;
}

QUMO_EXPORT int QUMOZonesList(time_t when, QUMOZoneVisitFunc visit,
                              void* context) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (visit == nullptr || when < qumo::system::kEarliestZoneTime ||
      when > qumo::system::kLatestZoneTime) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const date::tzdb* database = nullptr;
  try {
    database = &date::get_tzdb();
  } catch (const std::exception&) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  int count = 0;
  for (const date::time_zone& zone : database->zones) {
    const std::optional<qumo::system::Zone> read =
        qumo::system::Zone::Read(zone.name(), nullptr);
    if (!read) continue;
    const qumo::system::LocalTime at = read->At(when);
    const std::string posix = qumo::system::Zone::PosixTextOf(zone.name());
    visit(zone.name().c_str(), posix.empty() ? nullptr : posix.c_str(),
          at.offset, at.abbrev.c_str(), context);
    ++count;
  }
  return count;
}
