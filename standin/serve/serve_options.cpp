/*
 * Turns the command line and two environment values into ServeOptions. The port and the retention
 * interval are held as text while the arguments are walked, each argument tried first as an option
 * with a value through TakeValue and then as a flag. Only after the last argument do ParsePort and
 * ParseSeconds check the texts, so whichever value came last is the one judged. A false return
 * comes with |error| set, and |usage| tells an unknown argument from a bad value.
 */
#include "serve_options.h"

#include <stddef.h>

namespace qumo::serve {
namespace {

// 1 to 65535 written with one to five digits, as the shell's test was.
bool ParsePort(const std::string& text, int* port) {
  // Five digits at most keep |value| within 99999, so it cannot overflow. Leading zeros pass:
  // "0080" gives 80, while "0" and "65536" fail the range test below.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// The value of the option |name| given as "NAME VALUE" or "NAME=VALUE" at
// args[*index], which then moves past it.
enum class Valued { kNotIt, kTaken, kMissing };

// Moves |index| only for the two-argument form, and then onto the value, not beyond it; the
// caller's loop increment does the rest. The next argument is taken whatever it looks like, so
// "--port --stop" makes "--stop" the port text.
Valued TakeValue(const std::vector<std::string>& args, size_t* index,
                 const std::string& name, std::string* value) {
  const std::string& arg = args[*index];
  if (arg == name) {
    if (*index + 1 >= args.size()) return Valued::kMissing;
    *value = args[++*index];
    return Valued::kTaken;
  }
  // The "=" is part of the comparison, so "--port=81" matches and yields "81", while "--ports" is
  // left as kNotIt.
  if (arg.compare(0, name.size() + 1, name + "=") == 0) {
    *value = arg.substr(name.size() + 1);
    return Valued::kTaken;
  }
  return Valued::kNotIt;
}

// 0 to a week of seconds, in digits only.
bool ParseSeconds(const std::string& text, int* seconds) {
  constexpr long kWeek = 7 * 24 * 3600;
  // Six digits are enough for the longest interval, 604800, and bound |value| at 999999 before the
  // comparison with kWeek.
  if (text.empty() || text.size() > 6) return false;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kWeek) return false;
  *seconds = static_cast<int>(value);
  return true;
}

}  // namespace

// A single literal, so the pointer stays valid for the whole run and is not freed. The port
// default quoted here is set separately in ParseServeOptions, and the two must change together.
const char* UsageText() {
  return "usage: qumo-serve [--port N] [--root DIR] [--user-file FILE]\n"
         "                  [--retention-every SECONDS]\n"
         "                  [--background | --stop | --prepare] [--check]\n"
         "\n"
         "  --port N        port on 127.0.0.1 (env QUMO_SERVE_PORT, default "
         "8080)\n"
         "  --root DIR      state root (env QUMO_ROOT; default the user's "
         "state\n"
         "                  directory, as qumo-appliance root prints it, and\n"
         "                  /var/lib/qumo for root)\n"
         "  --user-file FILE  the accounts that may log in, a lighttpd "
         "htpasswd\n"
         "                  file (NAME:CRYPT-HASH lines), instead of the "
         "account\n"
         "                  made for the state root; made with the account "
         "admin,\n"
         "                  its password in FILE.password, when it does not "
         "exist\n"
         "  --retention-every SECONDS  while serving in the foreground, run "
         "every\n"
         "                  stored policy (qumo-appliance retention run "
         "--all)\n"
         "                  every SECONDS, the first after SECONDS (default "
         "3600;\n"
         "                  0: never, as under the systemd timer)\n"
         "  --background    start the server and return; stop it with --stop\n"
         "  --stop          stop the server running for the state root\n"
         "  --check         check the options and exit, starting nothing\n"
         "  --prepare       create the demo state root if there is none, "
         "print the\n"
         "                  state root and exit\n";
}

bool ParseServeOptions(const std::vector<std::string>& args,
                       const char* port_env, const char* root_env,
                       ServeOptions* options, std::string* error, bool* usage) {
  *usage = false;
  // An empty variable counts as unset for the port. The text is not checked yet, so a bad value in
  // the environment does no harm when --port replaces it.
  std::string port =
      port_env != nullptr && *port_env != '\0' ? port_env : "8080";
  // The caller's default is turned into text so that it takes the same path and check as a value
  // given by option.
  std::string every = std::to_string(options->retention_every);
  if (root_env != nullptr) options->root = root_env;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    struct ValuedOption {
      const char* name;
      std::string* value;
    };
    // Each entry points at the string its option fills, so a new option with a value needs only a
    // row here, plus a check after the loop if it is a number.
    const ValuedOption valued[] = {{"--port", &port},
                                   {"--root", &options->root},
                                   {"--user-file", &options->user_file},
                                   {"--retention-every", &every}};
    bool taken = false;
    for (const ValuedOption& option : valued) {
      const Valued got = TakeValue(args, &i, option.name, option.value);
      if (got == Valued::kMissing) {
        *error = std::string(option.name) + " needs a value";
        return false;
      }
      if (got == Valued::kTaken) {
        taken = true;
        break;
      }
    }
    if (taken) continue;
    if (arg == "--background") {
      options->mode = Mode::kBackground;
    } else if (arg == "--stop") {
      options->mode = Mode::kStop;
    } else if (arg == "--prepare") {
      options->mode = Mode::kPrepare;
    } else if (arg == "--check") {
      options->check_only = true;
    } else if (arg == "-h" || arg == "--help") {
      options->help = true;
      // Help returns at once: later arguments are not looked at, and the port and interval are
      // left unparsed, so even a bad port does not prevent it.
      return true;
    } else {
      *usage = true;
      *error = "unknown argument: " + arg;
      return false;
    }
  }
  // Reached only when every argument was recognised, so an unknown argument is reported ahead of a
  // bad number.
  if (!ParsePort(port, &options->port)) {
    *error = "not a port number: " + port;
    return false;
  }
  if (!ParseSeconds(every, &options->retention_every)) {
    *error = "--retention-every needs seconds from 0 to 604800: " + every;
    return false;
  }
  return true;
}

}  // namespace qumo::serve
