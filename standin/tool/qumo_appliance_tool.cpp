// qumo-appliance: fills and inspects the stand-in appliance's state (log
// store, target registry, snapshots, snapshot limits, configuration,
// retention runs). The console's read-only views of it are served by
// qumo-views (standin/views/).
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <json/json.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compact_json.h"
#include "decimal.h"
#include "demo_state.h"
#include "files.h"
#include "nubc.h"
#include "param_decoding.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "qumo_retention.h"
#include "qumo_snapshot.h"
#include "retention_views.h"
#include "strict_json.h"
#include "target_kinds.h"
#include "text_lines.h"

namespace {

// The command was understood but did not succeed. A command line that cannot be understood gives
// kExitUsage instead, so a script can tell the two apart.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Nothing ties this text to the tables that choose the handlers: a new entry in kCommands, or in
// the kActions of Log or Snapshot, needs its lines here by hand.
constexpr char kUsage[] =
    "usage: qumo-appliance COMMAND [ARGUMENT...]\n"
    "  root                              print the state root\n"
    "  root make [DIR...]                make the state root and its\n"
    "                                    directories DIR (such as /serve, "
    "mode\n"
    "                                    0700) where missing, check them all\n"
    "                                    and print the root\n"
    "  log add LEVEL USER EVENT [--time EPOCH]\n"
    "                                    append a record; LEVEL is info, "
    "warn,\n"
    "                                    err or a number; the time is now\n"
    "                                    unless given\n"
    "  log import [FILE|-]               append "
    "LEVEL<TAB>EPOCH<TAB>USER<TAB>EVENT\n"
    "                                    lines, all or none; LEVEL as for add\n"
    "  log dump                          write the log as the module reads it\n"
    "  log clear                         remove every record, leaving the\n"
    "                                    record of the clear\n"
    "  log path                          print the log store's file\n"
    "  target add|remove KIND NAME       register or forget a target\n"
    "  target list KIND                  print the registered names\n"
    "  limits set KIND N                 set the snapshot maximum of a kind\n"
    "  limits show                       print the snapshot maxima\n"
    "  conf set KEY VALUE                set a key of "
    "/etc.defaults/qumoinfo.conf\n"
    "  snapshot take KIND NAME [--time EPOCH] [--name SNAPSHOT]\n"
    "                                    take a snapshot of a registered "
    "target;\n"
    "                                    now and snap-YYYYMMDD-HHMMSS (UTC)\n"
    "                                    unless given\n"
    "  snapshot list KIND NAME           print EPOCH<TAB>SNAPSHOT, newest "
    "first\n"
    "  snapshot remove KIND NAME SNAPSHOT\n"
    "  snapshot import KIND NAME [FILE|-]\n"
    "                                    take one snapshot per EPOCH line, "
    "all\n"
    "                                    or none\n"
    "  runs [type=KIND name=NAME]        print the retention runs as JSON; of\n"
    "                                    one target, newest first, with their\n"
    "                                    local times, when named\n"
    "  registry                          print the registered targets, the\n"
    "                                    policy limits and the time zone as "
    "JSON\n"
    "  overview                          print every registered target with "
    "its\n"
    "                                    stored policy and zone, snapshots,\n"
    "                                    limit and last run, as JSON\n"
    "  preview type=KIND name=NAME recently=N hourly=N daily=N weekly=N\n"
    "          monthly=N yearly=N [posixTz=TZ] [policyType=N]\n"
    "                                    print what that policy would keep of\n"
    "                                    the target's snapshots, and what\n"
    "                                    saving it would do, as JSON\n"
    "  zones [posixTz=TZ [time=EPOCH] [from=LOCAL] [to=LOCAL]]\n"
    "                                    print the machine's time zones and\n"
    "                                    their UTC offsets now, or the check "
    "of\n"
    "                                    TZ, as JSON; in TZ the local time at\n"
    "                                    EPOCH and the first second from "
    "LOCAL\n"
    "                                    on, the last up to LOCAL\n"
    "                                    (\"YYYY-MM-DD HH:MM:SS\")\n"
    "  retention run --all|KIND NAME [--started-by schedule|request]\n"
    "                                    apply the stored policy of every\n"
    "                                    registered target whose policy type\n"
    "                                    is not 0, or of one target, as the\n"
    "                                    run a save starts; two runs of one\n"
    "                                    target wait for each other\n"
    "  retention put-raw policy|timezone PREFIX NAME TEXT\n"
    "                                    store TEXT unchecked as a target's\n"
    "                                    record, to test damaged storage\n"
    "  demo ROOT [--time EPOCH]          fill the new or empty state root "
    "ROOT\n"
    "                                    with demo data: log records of the\n"
    "                                    six weeks before now (or EPOCH),\n"
    "                                    targets, snapshots, a policy and a\n"
    "                                    time zone\n"
    "KIND is Share, Lun or Volume. The values of preview are typed as the\n"
    "web API types them (JSON when one complete JSON text, else a string).\n";

using Arguments = std::vector<std::string>;

// Completes two sentences for QUMO_ERR_BAD_TIME: "line N holds ..." in RunImport and "EPOCH is
// ..." in SnapshotTake.
constexpr char kImpossibleTime[] =
    "a time before 1970 or more than a day ahead of the appliance's clock";

// Prints the reason before the long usage text and returns the exit code, so that a handler can
// write "return UsageError(...)".
int UsageError(const std::string& message) {
  fprintf(stderr, "qumo-appliance: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// A code without a case becomes "failure"; Failed prints the number beside it, so the code can
// still be looked up.
const char* FailureClass(int code) {
  switch (code) {
    case QUMO_ERR_BAD_ARGUMENT:
      return "bad argument";
    case QUMO_ERR_UNKNOWN_KIND:
      return "unknown kind";
    case QUMO_ERR_NO_ROOM:
      return "result too long";
    case QUMO_ERR_BAD_TEXT:
      return "malformed text";
    case QUMO_ERR_IO:
      return "file system error";
    case QUMO_ERR_STORAGE:
      return "storage error";
    case QUMO_ERR_PROCESS:
      return "process error";
    case QUMO_ERR_CALLBACK:
      return "registry operation failed";
    case QUMO_ERR_NO_MEMORY:
      return "out of memory";
    case QUMO_ERR_BAD_TIME:
      return "impossible time";
    case QUMO_ERR_UNSAFE:
      return "refused, since another account could change it";
    case QUMO_ERR_FAULT_INJECTED:
      return "fault injected by QUMO_FAIL";
    default:
      return "failure";
  }
}

// Reports the failed operation |what| with the library's error state.
int Failed(const std::string& what) {
  // The state is that of the latest library error, so this must come right after the failed call,
  // before another one can replace it.
  const int code = NUBCErrGet();
  fprintf(stderr, "qumo-appliance: cannot %s: %s [0x%04X %s:%d]\n",
          what.c_str(), FailureClass(code), static_cast<unsigned>(code),
          NUBCErrorGetFile(), NUBCErrorGetLine());
  return kExitFailed;
}

// Takes a sign of either kind and checks no narrower range. Callers that store the number in an
// int compare it with INT_MIN and INT_MAX first.
bool ParseInteger(const std::string& text, long long* value) {
  return qumo::common::ParseDecimal(text, value,
                                    qumo::common::Sign::kPlusOrMinus);
}

// The number of a level name (info, warn, err).
bool LevelOfName(const std::string& text, int* level) {
  static const std::map<std::string, int> kNames = {
      {"info", 1}, {"warn", 2}, {"err", 3}};
  const auto named = kNames.find(text);
  if (named == kNames.end()) return false;
  *level = named->second;
  return true;
}

// Tries the names first, then a number. Any number that fits an int passes, not only the 1 to 3
// that have names; the range check keeps the cast below from changing the value.
bool ParseLevel(const std::string& text, int* level) {
  if (LevelOfName(text, level)) return true;
  long long number = 0;
  if (!ParseInteger(text, &number) || number < INT_MIN || number > INT_MAX) {
    return false;
  }
  *level = static_cast<int>(number);
  return true;
}

using qumo::common::TargetKind;

// Copies the table's entry, so callers hold a TargetKind of their own. On false the kind is left
// untouched, and callers report the word through UnknownKind.
bool ParseKind(const std::string& text, TargetKind* kind) {
  const TargetKind* found = qumo::common::TargetKindNamed(text);
  if (found == nullptr) return false;
  *kind = *found;
  return true;
}

int UnknownKind(const std::string& text) {
  return UsageError("unknown kind '" + text + "': use " +
                    qumo::common::TargetTypeWords());
}

// Makes and checks the state root and the directories |args| of it.
int MakeRoot(const Arguments& args) {
  // All paths are checked before any directory is made, so one bad argument leaves the state root
  // as it was.
  for (const std::string& directory : args) {
    if (directory.empty() || directory[0] != '/') {
      return UsageError("root make: " + directory + " is no appliance path");
    }
  }
  // The root itself comes first, as the other directories lie below it.
  Arguments directories = {"/"};
  directories.insert(directories.end(), args.begin(), args.end());
  for (const std::string& directory : directories) {
    // Opening is what makes a missing directory and checks an existing one. The descriptor is not
    // needed afterwards and is closed at once.
    const int fd = QUMOApplianceDirectoryOpen(directory.c_str(), 0700);
    if (fd < 0)
      return Failed("make or use " + directory + " of the state root");
    close(fd);
  }
  return 0;
}

int ShowRoot(const Arguments& args) {
  if (!args.empty() && args[0] == "make") {
    const int made = MakeRoot(Arguments(args.begin() + 1, args.end()));
    // After a successful make the code goes on to print the root, so "root make" and "root" end
    // with the same output line.
    if (made != 0) return made;
  } else if (!args.empty()) {
    return UsageError("root takes no arguments but make [DIR...]");
  }
  char root[PATH_MAX];
  if (QUMOApplianceRootGet(root, sizeof(root)) != 0) {
    return Failed("find the state root");
  }
  printf("%s\n", root);
  return 0;
}

// Takes "--time EPOCH" out of |args| into |when| (now when absent); the
// other arguments go to |rest|. False for a --time without a whole number.
bool TakeTimeOption(const Arguments& args, long long* when, Arguments* rest) {
  *when = static_cast<long long>(time(nullptr));
  // The option may stand anywhere among the arguments, and the last of several wins. An argument
  // that is exactly "--time" therefore cannot serve as a USER or EVENT.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--time") {
      rest->push_back(args[i]);
      continue;
    }
    if (i + 1 == args.size() || !ParseInteger(args[i + 1], when)) return false;
    // Steps over the value, which would otherwise land among the other arguments.
    ++i;
  }
  return true;
}

constexpr char kBadTime[] =
    "--time needs a whole number of seconds since the epoch";

int LogAdd(const Arguments& args) {
  Arguments fields;
  long long when = 0;
  // Removes the option first, so the count of three below covers LEVEL, USER and EVENT only.
  if (!TakeTimeOption(args, &when, &fields)) return UsageError(kBadTime);
  if (fields.size() != 3) return UsageError("log add needs LEVEL USER EVENT");
  if (fields[1].empty() || fields[2].empty()) {
    return UsageError("log add: USER and EVENT must not be empty");
  }
  int level = 0;
  if (!ParseLevel(fields[0], &level)) {
    return UsageError("bad level '" + fields[0] +
                      "': use info, warn, err or a number");
  }
  if (QUMOLogAppend(QUMO_LOG_KIND_DR, level, static_cast<time_t>(when),
                    fields[1].c_str(), fields[2].c_str()) != 0) {
    return Failed("append to the log store");
  }
  return 0;
}

// The lines of |in| with a level name in the first field (the names that
// log add takes) replaced by its number; the store's import reads numbers
// only and checks everything else itself, so other lines pass unchanged.
bool LevelNamesAsNumbers(FILE* in, std::string* out) {
  // Writes exactly one line for each line read, so a line number that the import reports also
  // holds for the user's own input.
  return qumo::common::ForEachLine(
             in, [out](char* line, size_t length, size_t) {
               const std::string_view text(line, length);
               const size_t tab = text.find('\t');
               int level = 0;
               // The rest is taken from the tab on, which keeps the separator:
               // "warn<TAB>1700000000<TAB>tom<TAB>x" becomes "2<TAB>1700000000<TAB>tom<TAB>x".
               if (tab != std::string_view::npos &&
                   LevelOfName(std::string(text.substr(0, tab)), &level)) {
                 out->append(std::to_string(level)).append(text.substr(tab));
               } else {
                 out->append(text);
               }
               // Added to every line, so a last line without a line end gets one too.
               out->push_back('\n');
               return true;
             }) == qumo::common::LinesRead::kAll;
}

// What an import reads and where it writes, for its messages.
struct ImportText {
  // Completes "line N is not ...", so it describes what a line should look like.
  const char* line;     // a good line, as "LEVEL<TAB>EPOCH<TAB>USER<TAB>EVENT"
  // Completes "cannot import ..." when no single line is to blame.
  std::string store;    // "into the log store"
  // Follows the number in the success message, as in "360 records imported".
  const char* counted;  // "records"
};

// Runs |import| on |file| (standard input for "-" or none) and reports:
// the number imported, or the bad line, or the failure. Nothing is kept of
// a failed import.
int RunImport(const std::string* file,
              const std::function<long long(FILE*, size_t*)>& import,
              const ImportText& text) {
  // A null file always means standard input, so the file name is only read below when there is
  // one.
  const bool from_stdin = file == nullptr || *file == "-";
  FILE* lines = from_stdin ? stdin : fopen(file->c_str(), "re");
  if (lines == nullptr) {
    fprintf(stderr, "qumo-appliance: cannot open %s: %s\n", file->c_str(),
            strerror(errno));
    return kExitFailed;
  }
  // Stays 0 unless the import names a line; 0 therefore means that the failure belongs to no line.
  size_t failed_line = 0;
  const long long count = import(lines, &failed_line);
  // Standard input was not opened here, so it is left open.
  if (!from_stdin) fclose(lines);
  if (count < 0) {
    // Tested before the general case: such a line can be well formed, and saying that it "is not"
    // a good line would send the user looking for the wrong mistake.
    if (failed_line != 0 && NUBCErrGet() == QUMO_ERR_BAD_TIME) {
      fprintf(stderr,
              "qumo-appliance: cannot import: line %zu holds %s; nothing was "
              "imported\n",
              failed_line, kImpossibleTime);
      return kExitFailed;
    }
    if (failed_line != 0) {
      fprintf(stderr,
              "qumo-appliance: cannot import: line %zu is not %s; nothing was "
              "imported\n",
              failed_line, text.line);
      return kExitFailed;
    }
    return Failed(std::string("import ") + text.store +
                  " (nothing was imported)");
  }
  printf("%lld %s imported\n", count, text.counted);
  return 0;
}

// The log store's import reads level numbers only: the names that log add
// takes are turned into their numbers first, in memory.
long long ImportLogLines(FILE* in, size_t* failed_line) {
  // Holds the whole rewritten input. The stream made below reads straight from this buffer, so the
  // text must stay unchanged until fclose.
  std::string text;
  if (!LevelNamesAsNumbers(in, &text)) {
    fprintf(stderr, "qumo-appliance: cannot read the lines: %s\n",
            strerror(errno));
    return -1;
  }
  // An empty buffer cannot be opened as a stream; /dev/null reads as empty.
  FILE* lines = text.empty() ? fopen("/dev/null", "re")
                             : fmemopen(text.data(), text.size(), "r");
  if (lines == nullptr) {
    fprintf(stderr, "qumo-appliance: cannot import: %s\n", strerror(errno));
    return -1;
  }
  // The line number needs no translation, since LevelNamesAsNumbers keeps the lines one for one.
  const long long count = QUMOLogImport(QUMO_LOG_KIND_DR, lines, failed_line);
  fclose(lines);
  return count;
}

int LogImport(const Arguments& args) {
  if (args.size() > 1) return UsageError("log import takes at most one FILE");
  return RunImport(
      args.empty() ? nullptr : &args[0], ImportLogLines,
      {"LEVEL<TAB>EPOCH<TAB>USER<TAB>EVENT", "into the log store", "records"});
}

// The state root's tmp/, where the dump is made, reached as every directory
// of the root is (files.h); |why| set when it cannot be used.
bool OpenDumpDirectory(qumo::files::Directory* tmp, std::string* why) {
  char root[PATH_MAX];
  if (QUMOApplianceRootGet(root, sizeof(root)) != 0) {
    *why = "the state root cannot be named";
    return false;
  }
  const qumo::files::Status status = qumo::files::OpenDirectoryBelow(
      root, qumo::files::ProcessTrust(), "tmp", 0700, false, tmp);
  *why = status.Text();
  return status.ok();
}

// LogDump needs the last part alone, because it opens and removes the dump relative to the
// directory it holds open, not by its full path. A path without a slash comes back whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies the dump |name| of |tmp| that this process made: never through a
// link or from a FIFO, only from a regular file of its own.
bool CopyToStdout(const qumo::files::Directory& tmp, const std::string& name,
                  std::string* why) {
  qumo::files::FileRules rules;
  // Only a file owned by the process's effective user is accepted, the same user that LogDump
  // gives when it removes the file.
  rules.owner = geteuid();
  int fd = -1;
  const qumo::files::Status opened =
      qumo::files::OpenFileIn(tmp, name, O_RDONLY, rules, &fd);
  if (!opened.ok()) {
    *why = opened.Text();
    return false;
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it still belongs to
  // this function and is closed by hand.
  FILE* in = fdopen(fd, "r");
  if (in == nullptr) {
    *why = strerror(errno);
    close(fd);
    return false;
  }
  char buffer[1 << 16];
  size_t n;
  bool ok = true;
  while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
    // A short write is remembered and the loop reads on, so the result is settled in one place
    // after the loop.
    if (fwrite(buffer, 1, n, stdout) != n) ok = false;
  }
  ok = ok && !ferror(in);
  // Saved before fclose, which may set errno itself.
  const int copy_errno = errno;
  fclose(in);
  // Output may still sit in the buffer, so an error such as a full disk can show only here. The
  // flush stands left of && so that it runs even after an earlier error.
  ok = fflush(stdout) == 0 && ok;
  if (!ok) *why = strerror(copy_errno != 0 ? copy_errno : errno);
  return ok;
}

int LogDump(const Arguments& args) {
  if (!args.empty()) return UsageError("log dump takes no arguments");
  char made[PATH_MAX] = {};
  if (NUBCFileITmpName("/tmp/qumolog", made, sizeof(made)) != 0) {
    return Failed("create a temporary file");
  }
  qumo::files::Directory tmp;
  std::string why;
  if (!OpenDumpDirectory(&tmp, &why)) {
    fprintf(stderr, "qumo-appliance: cannot write the log: %s\n", why.c_str());
    return kExitFailed;
  }
  const std::string name = BaseName(made);
  // The library writes to the path, while this process reaches the same file by its name in tmp.
  // From here on, each way out removes the dump first.
  if (QUMOLogGet1(QUMO_LOG_KIND_DR, made, "enu") < 0) {
    qumo::files::RemoveFileIn(tmp, name, geteuid(), nullptr);
    return Failed("dump the log store");
  }
  const bool copied = CopyToStdout(tmp, name, &why);
  // Comes before the result is looked at, so a failed copy leaves no dump behind either.
  qumo::files::RemoveFileIn(tmp, name, geteuid(), nullptr);
  if (!copied) {
    fprintf(stderr, "qumo-appliance: cannot write the log: %s\n", why.c_str());
    return kExitFailed;
  }
  return 0;
}

int LogClear(const Arguments& args) {
  if (!args.empty()) return UsageError("log clear takes no arguments");
  if (QUMOLogClean(QUMO_LOG_KIND_DR) != 0) return Failed("clear the log store");
  return 0;
}

int LogPath(const Arguments& args) {
  if (!args.empty()) return UsageError("log path takes no arguments");
  char path[PATH_MAX];
  if (QUMOLogFilePathGet(QUMO_LOG_KIND_DR, path, sizeof(path)) != 0) {
    return Failed("find the log store");
  }
  printf("%s\n", path);
  return 0;
}

void PrintName(const char* name, void*) { printf("%s\n", name); }

int Target(const Arguments& args) {
  if (args.empty()) return UsageError("target needs add, remove or list");
  const std::string& action = args[0];
  // The action word counts too: "list KIND" is 2 arguments, "add KIND NAME" is 3. An unknown
  // action gets 3 as well but is refused before the number is used.
  const size_t wanted = action == "list" ? 2 : 3;
  if (action != "add" && action != "remove" && action != "list") {
    return UsageError("unknown target action '" + action + "'");
  }
  if (args.size() != wanted) {
    return UsageError(action == "list"
                          ? "target list needs KIND"
                          : "target " + action + " needs KIND NAME");
  }
  TargetKind kind;
  if (!ParseKind(args[1], &kind)) {
    return UnknownKind(args[1]);
  }
  if (action == "list") {
    // Only a negative result is a failure; a kind without targets prints nothing and exits with 0.
    return QUMOTargetList(kind.kind, PrintName, nullptr) < 0
               ? Failed("list the registry")
               : 0;
  }
  const char* name = args[2].c_str();
  if (action == "add") {
    return QUMOTargetAdd(kind.kind, name) != 0 ? Failed("register the target")
                                               : 0;
  }
  const int removed = QUMOTargetRemove(kind.kind, name);
  if (removed < 0) return Failed("remove the target");
  // 1 means that there was nothing to remove. That is told in words of its own, without the
  // library's error state.
  if (removed == 1) {
    fprintf(stderr, "qumo-appliance: %s '%s' is not registered\n",
            args[1].c_str(), name);
    return kExitFailed;
  }
  return 0;
}

int Limits(const Arguments& args) {
  if (args.size() == 1 && args[0] == "show") {
    // Walks the table of kinds, so a kind added there shows up here by itself.
    for (const TargetKind& kind : qumo::common::kTargetKinds) {
      printf("%s %d\n", kind.type, kind.snapshot_max());
    }
    return 0;
  }
  if (args.size() != 3 || args[0] != "set") {
    return UsageError("limits needs 'set KIND N' or 'show'");
  }
  TargetKind kind;
  if (!ParseKind(args[1], &kind)) {
    return UnknownKind(args[1]);
  }
  long long limit = 0;
  // Zero and negative numbers pass; the check only keeps the limit within an int.
  if (!ParseInteger(args[2], &limit) || limit < INT_MIN || limit > INT_MAX) {
    return UsageError("bad limit '" + args[2] + "': use a whole number");
  }
  // Writes the parsed number rather than the argument, so "+5" is stored as "5".
  if (QUMOApplianceKeyValueSet(QUMO_SNAPSHOT_LIMITS_FILE, kind.snapshot_max_key,
                               std::to_string(limit).c_str()) != 0) {
    return Failed("write the snapshot limits");
  }
  return 0;
}

int Conf(const Arguments& args) {
  if (args.size() != 3 || args[0] != "set") {
    return UsageError("conf needs 'set KEY VALUE'");
  }
  if (QUMOApplianceKeyValueSet("/etc.defaults/qumoinfo.conf", args[1].c_str(),
                               args[2].c_str()) != 0) {
    return Failed("set " + args[1] + " in /etc.defaults/qumoinfo.conf");
  }
  return 0;
}

// Declared ahead of its body because Runs, just below, is the first to use it.
int View(const char* command, const Arguments& args,
         bool (*view)(const Json::Value&, Json::Value*,
                      qumo::tool::ViewError*));

int Runs(const Arguments& args) {
  // With arguments the output comes from RunsView and its parameter checks; without them the
  // library's JSON text is printed as it stands.
  if (!args.empty()) return View("runs", args, qumo::tool::RunsView);
  char* text = nullptr;
  if (QUMORetentionRunsJsonGet(&text) != 0)
    return Failed("read the retention runs");
  printf("%s\n", text);
  // The library allocates the text and leaves it to the caller to free.
  free(text);
  return 0;
}

// The policy type stored for a target: nullopt when no policy is stored;
// false (error state set) when it cannot be read.
bool StoredPolicyType(const TargetKind& kind, const std::string& name,
                      std::optional<long long>* type) {
  Json::Value id(Json::objectValue);
  id["prefix"] = kind.prefix;
  id["name"] = name;
  char* text = nullptr;
  const int read = QUMORETENTIONJsonGetPolicyInfo(
      qumo::common::CompactJson(id).c_str(), &text);
  if (read < 0) return false;
  // An empty type together with a true result means that no policy is stored, which differs from a
  // stored type 0.
  type->reset();
  if (read == 1) return true;
  Json::Value policy;
  // The parsed value holds its own copy, so the text can be freed right after.
  const bool parsed = qumo::common::ParseStrictJson(text, &policy);
  free(text);
  // A record that does not parse, or whose policyType is missing or no whole number, counts as
  // type 0. TargetsToRun passes over type 0, so a damaged record starts no run under --all.
  const Json::Value& stored = parsed ? policy["policyType"] : Json::Value();
  *type = stored.isInt64() ? stored.asInt64() : 0;
  return true;
}

// Runs the stored policy of one target and says what the run did, from
// its record; false after saying why it failed.
bool RunOne(const TargetKind& kind, const std::string& name) {
  const int ran = qumo::tool::RunStoredPolicy(kind, name);
  char* text = nullptr;
  Json::Value state;
  // Failing to read the record does not fail the run: state stays null and the line below then
  // says just "done".
  if (QUMORetentionTargetJsonGet(kind.kind, name.c_str(), &text) == 0) {
    qumo::common::ParseStrictJson(text, &state);
    free(text);
  }
  const Json::Value& runs = state["runs"];
  // The run just made is taken to be the last entry of the list. An empty or missing list gives
  // null, on which the lookups below fall back to their defaults.
  const Json::Value last = runs.empty() ? Json::Value() : runs[runs.size() - 1];
  if (ran != 0) {
    Failed("run the retention policy of " + std::string(kind.type) + " " +
           name);
    return false;
  }
  std::string said = std::string(kind.type) + " " + name + ": " +
                     last.get("outcome", "done").asString();
  // The numbers are added only when the record holds them. With 40 kept and 310 removed the line
  // ends in ", kept 40, removed 310"; without them it ends after the outcome.
  if (last["kept"].isInt64()) {
    said += ", kept " + std::to_string(last["kept"].asInt64()) + ", removed " +
            std::to_string(last["removed"].asInt64());
  }
  if (last["waited"].asBool()) said += " (waited for another run of it)";
  printf("%s\n", said.c_str());
  return true;
}

// Every registered target of every kind whose stored policy type is not 0.
bool TargetsToRun(std::vector<std::pair<TargetKind, std::string>>* targets) {
  for (const TargetKind& kind : qumo::common::kTargetKinds) {
    std::vector<std::string> names;
    // The callback captures nothing, so that it converts to a plain function pointer; the vector
    // reaches it through the context argument. The policies are read after the listing has ended,
    // not inside the callback.
    if (QUMOTargetList(
            kind.kind,
            [](const char* name, void* context) {
              static_cast<std::vector<std::string>*>(context)->push_back(name);
            },
            &names) < 0) {
      Failed(std::string("list the targets of kind ") + kind.type);
      return false;
    }
    for (const std::string& name : names) {
      std::optional<long long> type;
      // One unreadable policy ends the whole collection. RetentionRun then returns before its
      // first run, so no target has been touched.
      if (!StoredPolicyType(kind, name, &type)) {
        Failed("read the policy of " + std::string(kind.type) + " " + name);
        return false;
      }
      // Both a missing policy and a stored type 0 leave the target out.
      if (type && *type != 0) targets->push_back({kind, name});
    }
  }
  return true;
}

// retention run: the runs of a schedule (--all) or of one target. What
// started them goes into their records (QUMO_RUN_STARTED_BY), the account
// being this process's (QUMO_ACTING_USER, else its user).
int RetentionRun(const Arguments& args) {
  // Drops the word "run", which Retention has already checked, so there is at least one argument
  // to skip.
  Arguments rest(args.begin() + 1, args.end());
  // Recorded when the option is absent, and not accepted as its value.
  std::string started_by = "command";
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != "--started-by") continue;
    if (i + 1 == rest.size() ||
        (rest[i + 1] != "schedule" && rest[i + 1] != "request")) {
      return UsageError("--started-by needs schedule or request");
    }
    started_by = rest[i + 1];
    rest.erase(rest.begin() + i, rest.begin() + i + 2);
    // Only the first option is taken, and the erase has shifted the elements. A second
    // --started-by stays in rest and is refused by the checks below.
    break;
  }
  std::vector<std::pair<TargetKind, std::string>> targets;
  if (rest.size() == 1 && rest[0] == "--all") {
    if (!TargetsToRun(&targets)) return kExitFailed;
  } else if (rest.size() == 2) {
    TargetKind kind;
    if (!ParseKind(rest[0], &kind)) return UnknownKind(rest[0]);
    // The stored type is not looked at here, so naming a target starts its run even when --all
    // would pass it over.
    targets.push_back({kind, rest[1]});
  } else {
    return UsageError("retention run needs --all or KIND NAME");
  }
  // Set before the first run, and with overwrite, so that a value inherited from the caller's
  // environment does not end up in the records.
  if (setenv("QUMO_RUN_STARTED_BY", started_by.c_str(), 1) != 0) {
    fprintf(stderr, "qumo-appliance: cannot set QUMO_RUN_STARTED_BY: %s\n",
            strerror(errno));
    return kExitFailed;
  }
  bool all = true;
  // &= always evaluates its right side, so a failed target does not keep the others from running;
  // the exit code still tells that one failed.
  for (const auto& [kind, name] : targets) all &= RunOne(kind, name);
  // Only --all can leave the list empty, since the other form always adds its target.
  if (targets.empty()) printf("no stored policy of a type other than 0\n");
  return all ? 0 : kExitFailed;
}

int Retention(const Arguments& args) {
  static const std::map<std::string, int> kRecords = {
      {"policy", QUMO_RETENTION_POLICY_RECORD},
      {"timezone", QUMO_RETENTION_TIMEZONE_RECORD}};
  // Leaves first because its arguments vary in number, while put-raw below needs exactly five,
  // itself included.
  if (!args.empty() && args[0] == "run") return RetentionRun(args);
  if (args.empty() || args[0] != "put-raw") {
    return UsageError("retention needs run or put-raw");
  }
  if (args.size() != 5) {
    return UsageError(
        "retention put-raw needs policy|timezone PREFIX NAME TEXT");
  }
  const auto record = kRecords.find(args[1]);
  if (record == kRecords.end()) {
    return UsageError("unknown record '" + args[1] +
                      "': use policy or timezone");
  }
  // PREFIX and NAME are passed on as given: no kind is looked up and TEXT is not parsed, which is
  // what lets a malformed record be stored.
  if (QUMORetentionRawRecordSet(record->second, args[2].c_str(),
                                args[3].c_str(), args[4].c_str()) != 0) {
    return Failed("store the " + args[1] + " record");
  }
  return 0;
}

int SnapshotTake(const Arguments& args) {
  if (args.size() < 3) return UsageError("snapshot take needs KIND NAME");
  TargetKind kind;
  if (!ParseKind(args[1], &kind)) return UnknownKind(args[1]);
  long long when = static_cast<long long>(time(nullptr));
  std::string name;
  // Kept apart from the name so that --name "" hands the library an empty name instead of silently
  // asking for the default one.
  bool named = false;
  // args[0] is the action, so the options start at 3. They come in pairs, and a lone last word is
  // refused before its value would be read.
  for (size_t i = 3; i < args.size(); i += 2) {
    if (i + 1 == args.size()) return UsageError(args[i] + " needs a value");
    if (args[i] == "--time") {
      if (!ParseInteger(args[i + 1], &when)) {
        return UsageError(kBadTime);
      }
    } else if (args[i] == "--name") {
      name = args[i + 1];
      named = true;
    } else {
      return UsageError("unknown option '" + args[i] + "'");
    }
  }
  // A null name asks for the default, built from the time in UTC: 1700000000 gives
  // snap-20231114-221320. Results 1 and 2 are ordinary refusals with messages of their own;
  // anything else but 0 is a library failure.
  switch (QUMOSnapshotTake(kind.kind, args[2].c_str(),
                           named ? name.c_str() : nullptr,
                           static_cast<time_t>(when))) {
    case 0:
      return 0;
    case 1:
      fprintf(stderr,
              "qumo-appliance: %s '%s' has a snapshot of that name already\n",
              args[1].c_str(), args[2].c_str());
      return kExitFailed;
    case 2:
      fprintf(stderr, "qumo-appliance: %s '%s' is not registered\n",
              args[1].c_str(), args[2].c_str());
      return kExitFailed;
    default:
      // This failure is the user's to correct, so the message repeats the time that was given
      // instead of the error state.
      if (NUBCErrGet() == QUMO_ERR_BAD_TIME) {
        fprintf(stderr,
                "qumo-appliance: cannot take the snapshot: %lld is %s\n", when,
                kImpossibleTime);
        return kExitFailed;
      }
      return Failed("take the snapshot");
  }
}

void PrintSnapshot(const char* name, time_t when, void*) {
  // The cast fits time_t to the format, whatever its type is on the platform.
  printf("%lld\t%s\n", static_cast<long long>(when), name);
}

int SnapshotList(const Arguments& args) {
  if (args.size() != 3) return UsageError("snapshot list needs KIND NAME");
  TargetKind kind;
  if (!ParseKind(args[1], &kind)) return UnknownKind(args[1]);
  return QUMOSnapshotList(kind.kind, args[2].c_str(), PrintSnapshot, nullptr) <
                 0
             ? Failed("list the snapshots")
             : 0;
}

int SnapshotRemove(const Arguments& args) {
  if (args.size() != 4)
    return UsageError("snapshot remove needs KIND NAME SNAPSHOT");
  TargetKind kind;
  if (!ParseKind(args[1], &kind)) return UnknownKind(args[1]);
  const int removed =
      QUMOSnapshotRemove(kind.kind, args[2].c_str(), args[3].c_str());
  if (removed < 0) return Failed("remove the snapshot");
  // Here 1 means that no snapshot has that name, which fails the command without a library error.
  if (removed == 1) {
    fprintf(stderr, "qumo-appliance: %s '%s' has no snapshot '%s'\n",
            args[1].c_str(), args[2].c_str(), args[3].c_str());
    return kExitFailed;
  }
  return 0;
}

int SnapshotImport(const Arguments& args) {
  if (args.size() < 3 || args.size() > 4) {
    return UsageError("snapshot import needs KIND NAME [FILE|-]");
  }
  TargetKind kind;
  if (!ParseKind(args[1], &kind)) return UnknownKind(args[1]);
  const std::string& target = args[2];
  // RunImport calls the function before it returns, so capturing the kind and the target by
  // reference is enough.
  return RunImport(
      args.size() == 4 ? &args[3] : nullptr,
      [&kind, &target](FILE* lines, size_t* failed_line) {
        return QUMOSnapshotImport(kind.kind, target.c_str(), lines,
                                  failed_line);
      },
      {"a new EPOCH of this target",
       "the snapshots of " + args[1] + " '" + target + "' (is it registered?)",
       "snapshots"});
}

int Snapshot(const Arguments& args) {
  static const std::map<std::string, std::function<int(const Arguments&)>>
      kActions = {{"take", SnapshotTake},
                  {"list", SnapshotList},
                  {"remove", SnapshotRemove},
                  {"import", SnapshotImport}};
  if (args.empty())
    return UsageError("snapshot needs take, list, remove or import");
  const auto action = kActions.find(args[0]);
  if (action == kActions.end()) {
    return UsageError("unknown snapshot action '" + args[0] + "'");
  }
  // Passes the arguments with the action word still in front, which is why the snapshot handlers
  // read KIND from args[1]. Log strips that word for its own handlers.
  return action->second(args);
}

// The common end of the view commands: bad parameters give the usage text and exit code 2, any
// other failure its message and 1, and success the JSON on one line.
int PrintView(bool made, const Json::Value& view,
              const qumo::tool::ViewError& error) {
  if (!made) {
    if (error.usage) return UsageError(error.message);
    fprintf(stderr, "qumo-appliance: %s\n", error.message.c_str());
    return kExitFailed;
  }
  printf("%s\n", qumo::common::CompactJson(view).c_str());
  return 0;
}

int Registry(const Arguments& args) {
  if (!args.empty()) return UsageError("registry takes no arguments");
  Json::Value view;
  qumo::tool::ViewError error;
  const bool made = qumo::tool::RegistryView(&view, &error);
  return PrintView(made, view, error);
}

int Overview(const Arguments& args) {
  if (!args.empty()) return UsageError("overview takes no arguments");
  Json::Value view;
  qumo::tool::ViewError error;
  const bool made = qumo::tool::OverviewView(&view, &error);
  return PrintView(made, view, error);
}

// NAME=VALUE arguments or a query string, typed as the web API types them.
bool DecodeParams(const qumo::webapi::Fields& fields, Json::Value* params,
                  std::string* error) {
  // A value that is one complete JSON text keeps its JSON type: hourly=24 is a number,
  // name=projects a string. A name made of digits only must carry JSON quotes, as in name="123",
  // to stay a string.
  qumo::webapi::Request request;
  if (!qumo::webapi::BuildRequest(fields, &request, error)) return false;
  *params = request.params;
  return true;
}

// A view of NAME=VALUE arguments, printed.
int View(const char* command, const Arguments& args,
         bool (*view)(const Json::Value&, Json::Value*,
                      qumo::tool::ViewError*)) {
  qumo::webapi::Fields fields;
  for (const std::string& arg : args) {
    // Splits at the first '=', so the value may hold more of them. "NAME=" gives an empty value,
    // while "=VALUE" is refused for having no name.
    const size_t equals = arg.find('=');
    if (equals == std::string::npos || equals == 0) {
      return UsageError(std::string(command) +
                        " takes NAME=VALUE arguments, not '" + arg + "'");
    }
    fields.emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
  }
  Json::Value params;
  std::string decode_error;
  if (!DecodeParams(fields, &params, &decode_error))
    return UsageError(decode_error);
  Json::Value answer;
  qumo::tool::ViewError error;
  // On false the answer is not read; PrintView then goes by the error alone.
  const bool made = view(params, &answer, &error);
  return PrintView(made, answer, error);
}

int Preview(const Arguments& args) {
  return View("preview", args, qumo::tool::PreviewView);
}

int Zones(const Arguments& args) {
  return View("zones", args, qumo::tool::ZonesView);
}

// Whether |path| names nothing yet or an empty directory; false, with
// |why| set, otherwise.
bool IsNewStateRoot(const std::string& path, std::string* why) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    // A missing directory counts as new. Other errors, such as a path that names a file, refuse
    // the demo.
    if (errno == ENOENT) return true;
    *why = strerror(errno);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = readdir(dir)) {
    // Every directory holds these two entries. Anything else counts as content, hidden files
    // included.
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  if (!empty) *why = "it is not empty; the demo fills only a new state root";
  return empty;
}

int Demo(const Arguments& args) {
  Arguments roots;
  long long now = 0;
  // Also fills in the current time when no --time is given, so the 0 above is never used as the
  // demo's time.
  if (!TakeTimeOption(args, &now, &roots)) return UsageError(kBadTime);
  if (roots.size() != 1 || roots[0].empty()) {
    return UsageError("demo needs ROOT");
  }
  std::string why;
  // Checked before anything is written, so demo data is not mixed into a state that is already in
  // use.
  if (!IsNewStateRoot(roots[0], &why)) {
    fprintf(stderr, "qumo-appliance: cannot fill %s with demo data: %s\n",
            roots[0].c_str(), why.c_str());
    return kExitFailed;
  }
  // Every call below works on ROOT.
  setenv("QUMO_ROOT", roots[0].c_str(), 1);
  qumo::tool::DemoCounts counts;
  std::string error;
  // A failure partway leaves what was stored so far, and a second try on the same ROOT is then
  // refused as not empty; it needs an emptied or another directory.
  if (!qumo::tool::FillDemoState(static_cast<time_t>(now), &counts, &error)) {
    fprintf(stderr, "qumo-appliance: demo: %s\n", error.c_str());
    return kExitFailed;
  }
  // The policy and the time zone are fixed in the text, since success means that both were stored.
  printf(
      "demo: %lld log records, %lld targets, %lld snapshots, 1 policy and "
      "1 time zone in %s\n",
      counts.records, counts.targets, counts.snapshots, roots[0].c_str());
  return 0;
}

int Log(const Arguments& args) {
  static const std::map<std::string, std::function<int(const Arguments&)>>
      kActions = {{"add", LogAdd},
                  {"import", LogImport},
                  {"dump", LogDump},
                  {"clear", LogClear},
                  {"path", LogPath}};
  if (args.empty())
    return UsageError("log needs add, import, dump, clear or path");
  const auto action = kActions.find(args[0]);
  if (action == kActions.end()) {
    return UsageError("unknown log action '" + args[0] + "'");
  }
  // Drops the action word, so the log handlers see only their own arguments, from args[0] on.
  return action->second(Arguments(args.begin() + 1, args.end()));
}

}  // namespace

int main(int argc, char** argv) {
  // Each handler gets the words after the command, and its result becomes the exit code.
  static const std::map<std::string, std::function<int(const Arguments&)>>
      kCommands = {{"root", ShowRoot},
                   {"log", Log},
                   {"target", Target},
                   {"limits", Limits},
                   {"conf", Conf},
                   {"runs", Runs},
                   {"retention", Retention},
                   {"snapshot", Snapshot},
                   {"registry", Registry},
                   {"overview", Overview},
                   {"preview", Preview},
                   {"zones", Zones},
                   {"demo", Demo}};
  // The library's lines (what it refused and why) go to standard error too.
  openlog("qumo-appliance", LOG_PERROR, LOG_USER);
  // Comes before argv[1] is read, and also makes sure that argv + 2 at the end does not pass argv
  // + argc.
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  // Help that was asked for goes to standard output with exit code 0, while UsageError prints the
  // same text to standard error.
  if (command == "-h" || command == "--help" || command == "help") {
    fputs(kUsage, stdout);
    return 0;
  }
  const auto found = kCommands.find(command);
  if (found == kCommands.end()) {
    return UsageError("unknown command '" + command + "'");
  }
  return found->second(Arguments(argv + 2, argv + argc));
}
