// Environment variables set for the length of a test, and put back after.
#ifndef QUMO_TESTS_SUPPORT_SCOPED_ENV_H_
#define QUMO_TESTS_SUPPORT_SCOPED_ENV_H_

#include <string>

namespace qumo::test {

// Sets (or, with |value| null, unsets) an environment variable while the
// object lives, and restores the earlier value (or its absence) after.
class ScopedEnv {
 public:
  // What the C library is told after each change. The stand-in reads the
  // variables it is given on every call, so most tests need nothing; a
  // test of code that converts times with localtime_r, which need not read
  // TZ again, asks for tzset after setting and after restoring TZ.
  enum class Reread { kNothing, kTimeZone };

  ScopedEnv(const char* name, const char* value,
            Reread reread = Reread::kNothing);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void RereadIfAsked() const;

  std::string name_;
  std::string saved_;
  bool had_;
  Reread reread_;
};

// TZ set to |zone| while the object lives, the C library's zone following.
class ScopedTimeZone : public ScopedEnv {
 public:
  explicit ScopedTimeZone(const char* zone)
      : ScopedEnv("TZ", zone, Reread::kTimeZone) {}
};

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_SCOPED_ENV_H_
