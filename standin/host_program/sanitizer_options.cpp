// Built into sanitizer builds only. The leak checker stops the process with
// ptrace at exit, which the kernel refuses once the host has changed its
// effective ids; so leaks are checked only in runs that keep their ids.
#include <unistd.h>

extern "C" const char* __asan_default_options() {
  return geteuid() == 0 ? "detect_leaks=0" : "";
}
