// qumo-bench: the disaster-recovery log's query and export on large logs,
// against GNU sort doing the same ordering and against a floor program that
// does the least a list query must (qumo-bench-floor).
//
// For each size it generates that many realistic log records, imports them
// into a fresh stand-in log store and dumps them once; every case then runs
// on the same lines, each in a freshly started process, so that the wall time
// and the peak resident memory (ru_maxrss from wait4) are that case's alone.
// A get through the host program is timed against /bin/true.
//
// Usage: qumo-bench [--sizes N,N,...] [--repeat R]
//   --sizes   record counts (default 100000,1000000,4000000)
//   --repeat  runs per case; the fastest one is reported (default 3)
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/export_document.h"
#include "log/log_query.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "webapi_host.h"

extern char** environ;

namespace {

using dr::ExportType;
using dr::LogFilter;
using dr::LogLevelCounts;
using dr::LogRecords;
using dr::LogText;

const char kKeyword[] = "timeout";

// A keyword of 100 KB that matches nothing: upper-cased once per query, it
// should cost about what a short one does.
std::string LongKeyword() {
  std::string keyword;
  while (keyword.size() < 100 * 1024) keyword += "no such words ";
  return keyword;
}

// A log the stand-in has dumped, and the number of lines it said it wrote.
struct DumpedLog {
  const char* path;
  int lines;
};

// The module's query on the dumped log, without the dump.
LogRecords QueryDumped(const DumpedLog& log, const LogFilter& filter,
                       Json::Value* page) {
  LogRecords records;
  LogLevelCounts counts;
  LogText text;
  if (dr::ReadLogText(log.path, &text) != 0) {
    throw std::runtime_error(std::string("cannot read ") + log.path);
  }
  dr::ReadLogLines(std::move(text), log.lines, filter, dr::DateBoundsOf(filter),
                   &counts, &records);
  dr::OrderLogRecords(page, filter, &records);
  return records;
}

// The query of "list" without its dump: limit 50, default order.
void ListQuery(const DumpedLog& log, const std::string& keyword) {
  LogFilter filter;
  filter.limit = 50;
  filter.keyword = keyword;
  Json::Value page(Json::arrayValue);
  QueryDumped(log, filter, &page);
}

// The query and the document of "export" without the dump.
void ExportDocument(const DumpedLog& log, ExportType type) {
  const StringBundle strings("common", "log", "tree", nullptr, nullptr,
                             nullptr);
  const LogRecords records = QueryDumped(log, LogFilter(), nullptr);
  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) throw std::runtime_error("cannot open /dev/null");
  {
    dr::DownloadWriter download(out);
    if (type == ExportType::kCsv) {
      dr::WriteCsvDocument(&download, strings, "drlog_title", records);
    } else {
      dr::WriteHtmlDocument(&download, strings, "drlog_title", records);
    }
    if (!download.Finish())
      throw std::runtime_error("cannot write to /dev/null");
  }
  std::fclose(out);
}

void Dump(const char* path) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr)
    throw std::runtime_error(std::string("cannot create ") + path);
  std::fclose(file);
  if (QUMOLogGet1(QUMO_LOG_KIND_DR, path, "enu") == -1) {
    throw std::runtime_error("the log store cannot dump the log");
  }
}

void Import(const char* path) {
  std::FILE* lines = std::fopen(path, "r");
  if (lines == nullptr)
    throw std::runtime_error(std::string("cannot read ") + path);
  size_t failed_line = 0;
  const long long imported =
      QUMOLogImport(QUMO_LOG_KIND_DR, lines, &failed_line);
  std::fclose(lines);
  if (imported < 0) {
    throw std::runtime_error("import failed at line " +
                             std::to_string(failed_line));
  }
}

void GenerateImport(const std::string& path, long count);

// qumo-bench --case NAME FILE [LINES]; "generate" writes LINES lines for
// "import" to FILE, so that a case can be profiled on its own.
int RunCase(const std::vector<std::string>& args) {
  const std::string& name = args.at(2);
  const char* file = args.at(3).c_str();
  const DumpedLog log{file, args.size() > 4 ? std::stoi(args[4]) : 0};
  if (name == "generate") {
    GenerateImport(file, std::stol(args.at(4)));
  } else if (name == "import") {
    Import(file);
  } else if (name == "dump") {
    Dump(file);
  } else if (name == "list") {
    ListQuery(log, "");
  } else if (name == "list-keyword") {
    ListQuery(log, kKeyword);
  } else if (name == "list-long-keyword") {
    ListQuery(log, LongKeyword());
  } else if (name == "export-csv") {
    ExportDocument(log, ExportType::kCsv);
  } else if (name == "export-html") {
    ExportDocument(log, ExportType::kHtml);
  } else {
    throw std::runtime_error("no case " + name);
  }
  return 0;
}

// Lines "LEVEL\tEPOCH\tUSER\tEVENT" for the log store's import: times spread
// over 2024, 50 users, events of 30 to 150 bytes of words with commas and
// some non-ASCII text, mostly information, some warnings and errors.
void GenerateImport(const std::string& path, long count) {
  static const char* const kWords[] = {
      "replication", "job",     "snapshot", "volume",   "share",  "LUN",
      "finished",    "failed",  "retrying", "timeout",  "after",  "bytes",
      "target",      "remote",  "NAS",      "schedule", "policy", "checksum",
      "verified",    "session", "started",  "stopped",  "disk",   "pool",
      "Größe",       "réplica", "同步",     "完成",     "ошибка", "link",
      "queue",       "(code",   "42)",      "files",    "MB/s",   "rsync",
      "bandwidth",   "limit",   "resumed",  "skipped"};
  const int word_count = sizeof(kWords) / sizeof(kWords[0]);
  std::vector<std::string> users = {"admin", "backup", "Jürgen", "Søren",
                                    "张伟"};
  while (users.size() < 50)
    users.push_back("user" + std::to_string(users.size()));

  std::mt19937_64 random(20240101);
  std::uniform_int_distribution<long long> when(1704067200, 1735689599);
  std::uniform_int_distribution<int> user(0, 49);
  std::uniform_int_distribution<int> length(30, 150);
  std::uniform_int_distribution<int> word(0, word_count - 1);
  std::uniform_int_distribution<int> percent(0, 99);

  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  std::string event;
  for (long i = 0; i < count; ++i) {
    const int roll = percent(random);
    const int level = roll < 70 ? 1 : roll < 90 ? 2 : 3;
    const size_t target = static_cast<size_t>(length(random));
    event.clear();
    while (event.size() < target) {
      if (!event.empty()) event += percent(random) < 15 ? ", " : " ";
      event += kWords[word(random)];
    }
    std::fprintf(out, "%d\t%lld\t%s\t%s\n", level, when(random),
                 users[static_cast<size_t>(user(random))].c_str(),
                 event.c_str());
  }
  std::fclose(out);
}

long CountLines(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) throw std::runtime_error("cannot read " + path);
  char buffer[1 << 16];
  long lines = 0;
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    lines += std::count(buffer, buffer + n, '\n');
  }
  std::fclose(file);
  return lines;
}

struct Measurement {
  double seconds;
  double peak_mib;
  double output_mib = 0;  // what it wrote to standard output, when counted
};

std::string ReadWholeFile(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}

// Reads |fd| to its end and closes it; the bytes read.
size_t Drain(int fd) {
  size_t total = 0;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0)
    total += static_cast<size_t>(n);
  close(fd);
  return total;
}

// Runs |args| with standard output to /dev/null, or to a pipe whose bytes
// are counted when |count_output|, and waits for it. What it writes to
// standard error (the host's log lines among it) goes to a file that is
// shown only when the run fails.
Measurement Measure(const std::vector<std::string>& args,
                    bool count_output = false) {
  const std::string errors = std::string(getenv("QUMO_ROOT")) + "/stderr.txt";
  int output[2] = {-1, -1};
  if (count_output && pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot make a pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (count_output) {
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (count_output) close(output[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  const size_t written = count_output ? Drain(output[0]) : 0;
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) {
    throw std::runtime_error("cannot wait for " + args[0]);
  }
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    throw std::runtime_error("failed:" + command + "\n" +
                             ReadWholeFile(errors));
  }
  return {std::chrono::duration<double>(stop - start).count(),
          static_cast<double>(usage.ru_maxrss) / 1024.0,
          static_cast<double>(written) / (1024.0 * 1024.0)};
}

// The fastest of |repeat| runs, with the largest peak seen.
Measurement Best(const std::vector<std::string>& args, int repeat,
                 bool count_output) {
  Measurement best = Measure(args, count_output);
  for (int i = 1; i < repeat; ++i) {
    const Measurement next = Measure(args, count_output);
    best.seconds = std::min(best.seconds, next.seconds);
    best.peak_mib = std::max(best.peak_mib, next.peak_mib);
  }
  return best;
}

enum class Baseline { kNone, kHead, kFull, kTrue, kShortKeyword, kCase };

struct Case {
  std::string name;
  std::vector<std::string> args;
  Baseline against;
  double time_target;    // times the baseline; 0 for none
  double memory_target;  // times the dumped file's size; 0 for none
  long max_size = 0;     // records above which it is not run; 0 for none
  // The peak is held against the dumped file plus the answer's text, which
  // the run's standard output is counted for.
  bool against_answer = false;
  // With Baseline::kCase, the case whose time this one is held to.
  std::string against_case = {};
};

struct Options {
  std::vector<long> sizes = {100000, 1000000, 4000000};
  int repeat = 3;
};

// The ratios of one case at 1,000,000 records, which those at larger sizes
// are held to.
struct Ratios {
  double time = 0;
  double memory = 0;
};

// The targets are set for a million records; a larger log must keep each
// ratio within this factor of its ratio there.
constexpr double kGrowthTarget = 1.25;

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sizes" && i + 1 < argc) {
      options.sizes.clear();
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        options.sizes.push_back(std::stol(list.substr(at, comma - at)));
        at = comma + 1;
      }
    } else if (arg == "--repeat" && i + 1 < argc) {
      options.repeat = std::max(1, std::stoi(argv[++i]));
    } else {
      throw std::runtime_error(
          "usage: qumo-bench [--sizes N,N,...] [--repeat R]");
    }
  }
  return options;
}

std::string SelfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// One row: the time over its baseline and over the floor, the peak over the
// dumped file, and the verdict on its targets.
void PrintRow(long size, const Case& c, const Measurement& m,
              const Measurement& baseline, const Measurement& floor,
              double dump_mib, std::vector<Ratios>* at_million, size_t index) {
  char ratio[32] = "";
  char to_floor[32] = "";
  char memory[32] = "";
  std::string verdict;
  bool missed = false;
  Ratios ratios;
  if (c.against != Baseline::kNone) {
    ratios.time = m.seconds / baseline.seconds;
    snprintf(ratio, sizeof(ratio), "%.2fx", ratios.time);
    if (c.time_target > 0 && ratios.time > c.time_target) missed = true;
  }
  if (c.against == Baseline::kHead || c.against == Baseline::kFull ||
      c.against == Baseline::kShortKeyword) {
    snprintf(to_floor, sizeof(to_floor), "%.2fx", m.seconds / floor.seconds);
  }
  if (c.against != Baseline::kTrue && c.against != Baseline::kNone) {
    ratios.memory =
        m.peak_mib / (dump_mib + (c.against_answer ? m.output_mib : 0));
    snprintf(memory, sizeof(memory), "%.2fx", ratios.memory);
    if (c.memory_target > 0 && ratios.memory > c.memory_target) missed = true;
  }
  const bool has_target = c.time_target > 0 || c.memory_target > 0;
  if (size == 1000000) {
    (*at_million)[index] = ratios;
    if (has_target) verdict = missed ? "MISSED" : "met";
  } else if (size > 1000000 && has_target && (*at_million)[index].time > 0) {
    // Held to its ratios at a million records.
    const Ratios& base = (*at_million)[index];
    const double time_growth = ratios.time / base.time;
    const double memory_growth =
        base.memory > 0 ? ratios.memory / base.memory : 0;
    char growth[64];
    if (base.memory > 0) {
      snprintf(growth, sizeof(growth), "%.2fx/%.2fx of 1M", time_growth,
               memory_growth);
    } else {
      snprintf(growth, sizeof(growth), "%.2fx of 1M", time_growth);
    }
    verdict = growth;
    verdict += time_growth > kGrowthTarget || memory_growth > kGrowthTarget
                   ? ": MISSED"
                   : ": met";
  }
  std::printf("%9ld  %-36s %8.3f %9.1f %9s %9s %9s  %s\n", size, c.name.c_str(),
              m.seconds, m.peak_mib, ratio, to_floor, memory, verdict.c_str());
  if (c.against_answer) {
    std::printf(
        "%9s  %-36s answer text %.1f MiB; peak/dump is over the "
        "dumped file plus it\n",
        "", "", m.output_mib);
  }
  std::fflush(stdout);
}

void BenchSize(long size, const Options& options,
               std::vector<Ratios>* at_million) {
  char pattern[] = "/tmp/qumo-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temp dir");
  const std::string root = pattern;
  // The host may serve requests as an unprivileged account.
  chmod(root.c_str(), 0755);
  setenv("QUMO_ROOT", root.c_str(), 1);
  unsetenv("QUMO_FAIL");
  unsetenv("QUMO_DELAY");
  const std::string self = SelfPath();
  const std::string import = root + "/import.txt";
  const std::string dump = root + "/dump.txt";

  GenerateImport(import, size);
  Measure({self, "--case", "import", import});
  std::filesystem::remove(import);
  // The dump whose lines every other case reads; it is the first after the
  // import, which reads every record from the table and keeps them ready
  // for the dumps after it.
  const Measurement first_dump = Measure({self, "--case", "dump", dump});
  const std::string lines = std::to_string(CountLines(dump));
  const double dump_mib =
      static_cast<double>(std::filesystem::file_size(dump)) / (1024.0 * 1024.0);

  const std::string sort =
      "LC_ALL=C sort --parallel=1 -t$'\\t' -k3,3r '" + dump + "'";
  const std::vector<std::string> webapi = {QUMO_WEBAPI_PROGRAM, "--module",
                                           QUMO_MODULE_FILE};
  auto host = [&webapi](const char* api, std::vector<std::string> params) {
    std::vector<std::string> args = webapi;
    args.push_back(std::string("api=QUMO.DisasterRecovery.") + api);
    args.push_back("version=1");
    args.insert(args.end(), params.begin(), params.end());
    return args;
  };
  // The host as the web server's CGI program runs it, which writes a
  // download to a temporary file first and sends it with its length.
  auto cgi = [&webapi](const char* api, const std::string& query) {
    std::vector<std::string> args = {
        "/usr/bin/env", "GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",
        std::string("QUERY_STRING=api=QUMO.DisasterRecovery.") + api +
            "&version=1&" + query};
    args.insert(args.end(), webapi.begin(), webapi.end());
    return args;
  };
  const std::string keyword = std::string("keyword=") + kKeyword;
  // The first three are the baselines the others are measured against.
  const std::vector<Case> cases = {
      {"baseline: sort | head -n 50",
       {"/bin/bash", "-c", sort + " | head -n 50"},
       Baseline::kNone,
       0,
       0},
      {"baseline: sort > /dev/null",
       {"/bin/bash", "-c", sort + " > /dev/null"},
       Baseline::kNone,
       0,
       0},
      {"floor: read, count, pick 50",
       {QUMO_BENCH_FLOOR, dump},
       Baseline::kHead,
       0,
       0},
      {"baseline: /bin/true", {"/bin/true"}, Baseline::kNone, 0, 0},
      {"get through the host",
       host("Retention", {"method=get", "type=Share", "name=projects"}),
       Baseline::kTrue, 2.5, 0},
      // The host's own start, the module not loaded (it answers 107).
      {"host program, no module",
       {QUMO_WEBAPI_PROGRAM, "--module", root + "/none.so",
        "api=QUMO.DisasterRecovery.Retention", "version=1", "method=get"},
       Baseline::kTrue,
       0,
       0},
      {"stand-in dump",
       {self, "--case", "dump", root + "/again.txt"},
       Baseline::kHead,
       0.35,
       0},
      {"list query, dumped file",
       {self, "--case", "list", dump, lines},
       Baseline::kHead,
       0.9,
       1.5},
      {"list query + keyword, dumped file",
       {self, "--case", "list-keyword", dump, lines},
       Baseline::kHead,
       0.5,
       0},
      {"list query + 100 KB keyword",
       {self, "--case", "list-long-keyword", dump, lines},
       Baseline::kShortKeyword,
       kGrowthTarget,
       0},
      {"list, end to end", host("Log", {"method=list", "limit=50"}),
       Baseline::kHead, 0.6, 1.5},
      {"list + keyword, end to end",
       host("Log", {"method=list", "limit=50", keyword}), Baseline::kHead, 0.8,
       0},
      // About 800 MiB a million records, the answer's JSON values mostly.
      {"list limit -1, end to end", host("Log", {"method=list"}),
       Baseline::kFull, 0, 3, 0, true},
      {"export CSV, dumped file",
       {self, "--case", "export-csv", dump, lines},
       Baseline::kFull,
       1.5,
       1.6},
      {"export HTML, dumped file",
       {self, "--case", "export-html", dump, lines},
       Baseline::kFull,
       1.8,
       1.6},
      {"export CSV, end to end",
       host("Log", {"method=export", "exporttype=csv"}), Baseline::kFull, 1.0,
       1.6},
      {"export HTML, end to end",
       host("Log", {"method=export", "exporttype=html"}), Baseline::kFull, 1.0,
       1.6},
      {"export CSV, as CGI, sent whole",
       cgi("Log", "method=export&exporttype=csv"), Baseline::kCase, 1.1, 1.6, 0,
       false, "export CSV, end to end"},
      {"export HTML, as CGI, sent whole",
       cgi("Log", "method=export&exporttype=html"), Baseline::kCase, 1.1, 1.6,
       0, false, "export HTML, end to end"},
  };
  if (at_million->empty()) at_million->resize(cases.size());
  std::vector<Measurement> measured;
  for (const Case& c : cases) {
    if (c.max_size > 0 && size > c.max_size) {
      measured.push_back({0, 0});
      continue;
    }
    // A process start is short and noisy: it gets more runs.
    const bool start_only =
        c.against == Baseline::kTrue || c.args[0] == "/bin/true";
    measured.push_back(
        Best(c.args, start_only ? std::max(options.repeat, 20) : options.repeat,
             c.against_answer));
  }
  const size_t short_keyword = 8;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (measured[i].seconds == 0) {
      std::printf("%9ld  %-36s  not run above %ld records\n", size,
                  cases[i].name.c_str(), cases[i].max_size);
      continue;
    }
    const Measurement* baseline = &measured[0];
    switch (cases[i].against) {
      case Baseline::kFull:
        baseline = &measured[1];
        break;
      case Baseline::kTrue:
        baseline = &measured[3];
        break;
      case Baseline::kShortKeyword:
        baseline = &measured[short_keyword];
        break;
      case Baseline::kCase:
        for (size_t j = 0; j < cases.size(); ++j) {
          if (cases[j].name == cases[i].against_case) baseline = &measured[j];
        }
        break;
      case Baseline::kHead:
      case Baseline::kNone:
        break;
    }
    PrintRow(size, cases[i], measured[i], *baseline, measured[2], dump_mib,
             at_million, i);
  }
  std::printf(
      "%9s  dumped file: %s lines, %.1f MiB; the first dump after the "
      "import took %.3f s\n",
      "", lines.c_str(), dump_mib, first_dump.seconds);
  std::filesystem::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() > 1 && args[1] == "--case") return RunCase(args);
    const Options options = ParseOptions(argc, argv);
    std::printf("%9s  %-36s %8s %9s %9s %9s %9s  %s\n", "records", "case",
                "wall s", "peak MiB", "time/base", "/floor", "peak/dump",
                "target");
    std::vector<Ratios> at_million;
    for (long size : options.sizes) BenchSize(size, options, &at_million);
    std::printf(
        "\ntime/base: against sort | head for list, the floor and the dump; "
        "against sort > /dev/null for export and list limit -1; against "
        "/bin/true for get; against the short keyword for the long one; "
        "against the same export end to end for the CGI's.\n"
        "/floor: time over the floor program's. peak/dump: peak resident "
        "memory over the dumped file's size. Fastest of %d runs.\n"
        "target (1,000,000 records): dump <= 0.35x, list query <= 0.9x, "
        "+ keyword <= 0.5x, 100 KB keyword <= %.2fx the short one, list end "
        "to end <= 0.6x, + keyword <= 0.8x, export CSV <= 1.5x, HTML <= "
        "1.8x, end to end <= 1.0x, as CGI <= 1.1x of end to end, get <= "
        "2.5x; peak of list <= 1.5x, "
        "export <= 1.6x, list limit -1 <= 3x of the dumped file plus the "
        "answer text.\nLarger logs: each ratio within "
        "%.2fx of its ratio at 1,000,000 (time/memory).\n",
        options.repeat, kGrowthTarget, kGrowthTarget);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qumo-bench: %s\n", error.what());
    return 1;
  }
}
