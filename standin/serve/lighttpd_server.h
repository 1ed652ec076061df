// lighttpd as qumo-serve runs it: the configuration, copied from the
// installed template, takes the paths and the port from lighttpd's
// environment (env.NAME), so that no value is ever parsed as configuration
// text; pass-env.conf lists the optional variables passed on to the CGI
// programs.
#ifndef QUMO_STANDIN_SERVE_LIGHTTPD_SERVER_H_
#define QUMO_STANDIN_SERVE_LIGHTTPD_SERVER_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "safe_files.h"

namespace qumo::serve {

// The variables that reach the web API when set (and not empty).
const std::vector<std::string>& PassedVariables();

// The text of pass-env.conf for the variables of |environment| (NAME to
// value) that PassedVariables lists.
std::string PassEnvText(const std::map<std::string, std::string>& environment);

// Writes lighttpd.conf (the template at |template_path|) and pass-env.conf
// into |run_dir|. False with |error| set when it cannot.
bool WriteConfiguration(const HeldDirectory& run_dir,
                        const std::string& template_path,
                        const std::string& pass_env, std::string* error);

// The pid of the lighttpd serving with the configuration |conf|, as its
// pid file in |run_dir| names it; -1 when none runs.
pid_t RunningServer(const HeldDirectory& run_dir, const std::string& conf);

// Whether something accepts connections on 127.0.0.1:|port|.
bool PortInUse(int port);

// Whether the console on 127.0.0.1:|port| answers, asking for a login (401)
// as it must; each try is bounded by two seconds.
bool AsksForLogin(int port);

// The last |lines| lines of the file |name| of |run_dir|.
std::string TailOf(const HeldDirectory& run_dir, const std::string& name,
                   size_t lines);

// The lighttpd to run: the first in PATH, else /usr/sbin/lighttpd; empty
// when there is none.
std::string FindLighttpd();

}  // namespace qumo::serve

#endif  // QUMO_STANDIN_SERVE_LIGHTTPD_SERVER_H_
