// A throwaway appliance state root for one test: a fresh directory under
// the temporary directory, named by QUMO_ROOT while the object lives and
// removed with everything in it afterwards. QUMO_FAIL is cleared on entry
// and restored on exit.
#ifndef QUMO_TESTS_SUPPORT_STATE_ROOT_H_
#define QUMO_TESTS_SUPPORT_STATE_ROOT_H_

#include <string>
#include <vector>

#include "tests/support/scoped_env.h"

namespace qumo::test {

class ScopedStateRoot {
 public:
  ScopedStateRoot();
  ~ScopedStateRoot();
  ScopedStateRoot(const ScopedStateRoot&) = delete;
  ScopedStateRoot& operator=(const ScopedStateRoot&) = delete;

  const std::string& path() const { return path_; }

  // |relative| inside the root, e.g. "etc.defaults/qumoinfo.conf".
  std::string Path(const std::string& relative) const;

  // Writes |content| to |relative| inside the root, creating directories.
  void WriteFile(const std::string& relative, const std::string& content) const;

  // The names of the files in |relative| (a directory inside the root) whose
  // names begin with |prefix|; empty when the directory does not exist.
  std::vector<std::string> FilesWithPrefix(const std::string& relative,
                                           const std::string& prefix) const;

 private:
  std::string path_;
  ScopedEnv root_;
  ScopedEnv fail_;
};

// Sets QUMO_FAIL (the stand-in's fault switch) while the object lives.
class ScopedFault {
 public:
  explicit ScopedFault(const std::string& functions);
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  ScopedEnv fail_;
};

}  // namespace qumo::test

#endif  // QUMO_TESTS_SUPPORT_STATE_ROOT_H_
