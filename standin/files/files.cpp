/*
 * Words each Status and Trust for messages, works out which accounts a process trusts, and moves
 * or closes the descriptor a Directory owns. A descriptor of -1 marks a Directory that holds none,
 * so one that was moved from or released closes nothing.
 */
#include "files.h"

#include <string.h>
#include <unistd.h>

#include <utility>

namespace qumo::files {

std::string Status::Text() const {
  switch (kind) {
    case Kind::kOk:
      return "";
    case Kind::kAbsent:
      return path + " does not exist";
    case Kind::kExists:
      return path + " exists already";
    case Kind::kRefused:
      return "refused " + path + ": " + why;
    case Kind::kFailed:
      return "cannot " + why + " " + path + ": " + strerror(error);
    case Kind::kBadArgument:
      return "bad name " + path;
  }
  return "";
}

std::string Trust::Text() const {
  return has_other ? "root or uid " + std::to_string(other) : "root";
}

Trust ProcessTrust() {
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
  // Ids of 1000 throughout give root and 1000, but real 1000 with saved 0 gives root alone, as
  // does a failed query.
  if (getresuid(&real, &effective, &saved) != 0 || saved == 0 || real == 0) {
    return Trust{};
  }
  return RootAnd(real);
}

Trust RootAnd(uid_t account) {
  Trust trust;
  trust.has_other = account != 0;
  trust.other = account;
  return trust;
}

Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      owner_(other.owner_) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed here, or it would leak.
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    owner_ = other.owner_;
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) close(fd_);
}

std::string Directory::PathOf(const std::string& name) const {
  return path_ == "/" ? "/" + name : path_ + "/" + name;
}

int Directory::Release() { return std::exchange(fd_, -1); }

}  // namespace qumo::files
