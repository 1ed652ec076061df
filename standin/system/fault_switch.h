// The fault switch: QUMO_FAIL names the stand-in functions that are to fail
// at once, or to report a given result, so that callers can drive their
// failure paths and the results the stand-in would otherwise never give.
// QUMO_DELAY names functions that are to be slow, so that callers can drive
// what a slow appliance does to them.
#ifndef QUMO_STANDIN_SYSTEM_FAULT_SWITCH_H_
#define QUMO_STANDIN_SYSTEM_FAULT_SWITCH_H_

namespace qumo::system {

// True when |function| is listed in QUMO_FAIL (read now, a comma-separated
// list of entries NAME or NAME=N). |*result| is then N for an entry NAME=N
// (N a decimal integer in the range of int; an entry with any other text
// after '=' is ignored), else |failure|. The first usable entry naming the
// function counts. Either way QUMO_ERR_FAULT_INJECTED is recorded at
// |file|:|line|.
// Before that, when QUMO_DELAY (read now, entries NAME=MILLISECONDS) names
// |function|, it sleeps that long, whether or not it then fails.
bool FaultInjected(const char* function, int failure, int* result,
                   const char* file, int line);

// A step inside a function, named "FUNCTION:STEP", that tests may hold: when
// QUMO_DELAY names it, it sleeps that long; when QUMO_STALL (read now,
// entries NAME=FILE) names it, it creates FILE and waits until FILE is gone
// again (or a minute has passed), so that a test can act while the step is
// held and then let it go on. Nothing else happens at a step.
void Step(const char* name);

}  // namespace qumo::system

// Used first thing in a switchable function, before it changes anything.
#define QUMO_FAULT_INJECTED(failure, result)                             \
  ::qumo::system::FaultInjected(__func__, (failure), (result), __FILE__, \
                                __LINE__)

// The common case: a switched function returns its result at once.
#define QUMO_RETURN_IF_FAULT_INJECTED(failure)                \
  do {                                                        \
    int qumo_fault_result;                                    \
    if (QUMO_FAULT_INJECTED((failure), &qumo_fault_result)) { \
      return qumo_fault_result;                               \
    }                                                         \
  } while (0)

#endif  // QUMO_STANDIN_SYSTEM_FAULT_SWITCH_H_
