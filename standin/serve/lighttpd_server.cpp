/*
 * Prepares a lighttpd run and looks at it from outside. PassEnvText builds the text that
 * WriteConfiguration stores beside the copied template, and FindLighttpd names the program to
 * start with them. Whether a server lives is judged in two ways: RunningServer matches the pid
 * file against the process's command line, while PortInUse and AsksForLogin open a fresh loopback
 * connection through Connect. No state is kept between calls, so each answer holds just for the
 * moment it was taken.
 */
#include "lighttpd_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "processes.h"

namespace qumo::serve {
namespace {

// "1234\n" gives 1234; a sign, an inner space or an empty text is refused before stol could throw.
// Nine digits at most keep the value within a 32-bit pid_t, and 0 is refused because kill() takes
// it as the caller's whole process group.
bool ParsePid(const std::string& text, pid_t* pid) {
  std::string digits = text;
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) {
    digits.pop_back();
  }
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *pid = static_cast<pid_t>(std::stol(digits));
  return *pid > 0;
}

// A socket connected to 127.0.0.1:|port| with two-second timeouts; -1 when
// nothing accepts.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct timeval bound = {2, 0};
  // Set before connect(), since on Linux the send timeout bounds the connection attempt too.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address),
              sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

const std::vector<std::string>& PassedVariables() {
  static const std::vector<std::string> kNames = {"QUMO_WEBAPI_USER",
                                                  "QUMO_FAIL",
                                                  "QUMO_DELAY",
                                                  "QUMO_WEBAPI_MAX_QUERIES",
                                                  "QUMO_WEBAPI_QUERY_MEMORY_MB",
                                                  "QUMO_WEBAPI_QUEUE_WAIT_MS",
                                                  "QUMO_WEBAPI_TIME_LIMIT_MS",
                                                  "TZ",
                                                  "LANG"};
  return kNames;
}

// Writes the name alone, never the value: a set TZ yields setenv.add-environment += ( "TZ" =>
// env.TZ ). Lighttpd must therefore be started with the same variables in its environment.
std::string PassEnvText(const std::map<std::string, std::string>& environment) {
  std::string text;
  for (const std::string& name : PassedVariables()) {
    const auto found = environment.find(name);
    if (found == environment.end() || found->second.empty()) continue;
    text +=
        "setenv.add-environment += ( \"" + name + "\" => env." + name + " )\n";
  }
  return text;
}

// The template is read whole before either file is replaced, so one that cannot be opened leaves
// |run_dir| as it was.
bool WriteConfiguration(const HeldDirectory& run_dir,
                        const std::string& template_path,
                        const std::string& pass_env, std::string* error) {
  std::ifstream file(template_path, std::ios::binary);
  if (!file) {
    *error = "cannot read the lighttpd template " + template_path + ": " +
             strerror(errno);
    return false;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string conf((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = "cannot read the lighttpd template " + template_path;
    return false;
  }
  return ReplaceFileIn(run_dir, "pass-env.conf", pass_env, 0600, error) &&
         ReplaceFileIn(run_dir, "lighttpd.conf", conf, 0600, error);
}

// A pid file can outlive its process and the number can be reused, so |conf| must also equal one
// whole argument of that process. Pass the same string that followed -f at the start.
pid_t RunningServer(const HeldDirectory& run_dir, const std::string& conf) {
  struct stat status;
  const std::optional<std::string> text =
      ReadFileIn(run_dir, "lighttpd.pid", &status);
  pid_t pid = 0;
  if (!text || !ParsePid(*text, &pid)) return -1;
  // Only a lighttpd started with this state root's configuration counts.
  const std::vector<std::string> args = CommandLineOf(pid);
  if (std::find(args.begin(), args.end(), conf) == args.end()) return -1;
  return pid;
}

bool PortInUse(int port) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool AsksForLogin(int port) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  const std::string request =
      "GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string answer;
  // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a SIGPIPE that
  // would end the program.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buffer[256];
    // The status line may arrive in pieces. A close, an error or a timeout ends the loop with what
    // has come so far.
    while (answer.find('\n') == std::string::npos) {
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  const size_t space = answer.find(' ');
  // In "HTTP/1.0 401 Unauthorized" the space is at 8 and "401 " is compared from 9. The test for
  // npos must come first, as npos + 1 wraps to 0.
  return answer.compare(0, 5, "HTTP/") == 0 && space != std::string::npos &&
         answer.compare(space + 1, 4, "401 ") == 0;
}

std::string TailOf(const HeldDirectory& run_dir, const std::string& name,
                   size_t lines) {
  struct stat status;
  const std::optional<std::string> text = ReadFileIn(run_dir, name, &status);
  if (!text) return "";
  // From the end, past the final newline, back over |lines| line breaks.
  size_t start = text->size();
  // With "a\nb\nc\n" and two lines, start goes from 6 to 5, passes the break at 3 and stops at 2,
  // giving "b\nc\n". A shorter file is returned whole.
  if (start > 0 && (*text)[start - 1] == '\n') --start;
  for (size_t found = 0; start > 0; --start) {
    if ((*text)[start - 1] == '\n' && ++found == lines) break;
  }
  return text->substr(start);
}

std::string FindLighttpd() {
  const char* path = getenv("PATH");
  std::string directories = path != nullptr ? path : "";
  size_t begin = 0;
  // At begin == size the last entry is empty and skipped; begin then becomes size + 1, which ends
  // the loop.
  while (begin <= directories.size()) {
    size_t end = directories.find(':', begin);
    if (end == std::string::npos) end = directories.size();
    const std::string directory = directories.substr(begin, end - begin);
    // A shell reads an empty PATH entry as the current directory; here it is passed over.
    if (!directory.empty()) {
      const std::string candidate = directory + "/lighttpd";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    begin = end + 1;
  }
  return access("/usr/sbin/lighttpd", X_OK) == 0 ? "/usr/sbin/lighttpd" : "";
}

}  // namespace qumo::serve
