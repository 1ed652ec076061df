// What qumo-serve is asked to do: its command line and the environment
// variables that stand in for options.
#ifndef QUMO_STANDIN_SERVE_SERVE_OPTIONS_H_
#define QUMO_STANDIN_SERVE_SERVE_OPTIONS_H_

#include <string>
#include <vector>

namespace qumo::serve {

enum class Mode { kForeground, kBackground, kStop, kPrepare };

struct ServeOptions {
  int port = 8080;
  std::string root;       // empty: the default state root
  std::string user_file;  // empty: the account made for the state root
  Mode mode = Mode::kForeground;
  bool check_only = false;
  bool help = false;
  // Seconds between the scheduled retention runs while serving in the
  // foreground; 0: none (the systemd timer schedules them instead).
  int retention_every = 3600;
};

// The usage text that --help prints.
const char* UsageText();

// Parses |args| (without the program's name) over the defaults that
// |port_env| and |root_env| (QUMO_SERVE_PORT, QUMO_ROOT; null when unset)
// give. False with |error| set, the sentence qumo-serve prints, when they
// are wrong; |usage| then tells whether the usage goes first.
bool ParseServeOptions(const std::vector<std::string>& args,
                       const char* port_env, const char* root_env,
                       ServeOptions* options, std::string* error, bool* usage);

}  // namespace qumo::serve

#endif  // QUMO_STANDIN_SERVE_SERVE_OPTIONS_H_
