// What the host writes to standard error. Under a web server that stream
// becomes a log file one line per entry, so no text of a request may break
// a line: control characters are written as '#' and three octal digits,
// as syslog daemons do ("#012" for a line feed).
//
// The host program defines syslog() itself (stderr_log.cpp), for its own
// lines and the plug-in's alike: each line goes, escaped, to standard
// error as "qumo-webapi[PID]: TEXT" and to the system log.
#ifndef QUMO_STANDIN_HOST_PROGRAM_STDERR_LOG_H_
#define QUMO_STANDIN_HOST_PROGRAM_STDERR_LOG_H_

#include <string>

namespace qumo::webapi {

// |text| with every byte below 0x20 and 0x7F written as "#OOO".
std::string EscapeControlCharacters(const std::string& text);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_STDERR_LOG_H_
