// Another local account attacking the appliance: "nobody", acting in a
// forked child of the test that has given up root for good, as setpriv
// --reuid nobody --regid nogroup --clear-groups would. Only a test run as
// root can take that account's ids; the others skip with the reason.
#ifndef QUMO_TESTS_SUPPORT_HOSTILE_ACCOUNT_H_
#define QUMO_TESTS_SUPPORT_HOSTILE_ACCOUNT_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

namespace qumo::test {

// Empty when this process can act as nobody, else why it cannot.
std::string WhyNoHostileAccount();

// Runs |attack| as nobody in a child and returns the text it returned;
// "child failed" when the child could not become nobody or did not end
// normally.
std::string AsNobody(const std::function<std::string()>& attack);

// A process of nobody's that keeps whatever |attack| opened (descriptors,
// locks on them) while the object lives, and ends when it goes.
class NobodyHolding {
 public:
  explicit NobodyHolding(const std::function<std::string()>& attack);
  ~NobodyHolding();
  NobodyHolding(const NobodyHolding&) = delete;
  NobodyHolding& operator=(const NobodyHolding&) = delete;

  // What |attack| returned, once it had run.
  const std::string& report() const { return report_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  std::string report_;
};

// What stands below |directory|, recursively, each entry's path relative
// to it with its type, owner, mode, size and modification time, so that a
// test sees whether anything there changed.
std::map<std::string, std::string> TreeSnapshot(const std::string& directory);

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_HOSTILE_ACCOUNT_H_
