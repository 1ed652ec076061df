/*
 * Decides which login files a server may use and creates an account. CheckUserFile or
 * CheckOwnLogin must run first: it fills a LoginFiles with an opened directory and two names, and
 * the later steps reach the files through that directory instead of walking the path again.
 * LoginComplete then tells whether the pair is usable, and MakeAccount draws a password, hashes it
 * and stores both. Functions that can refuse return false and leave a message in |error|.
 */
#include "login.h"

#include <crypt.h>
#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <optional>

#include "shell_words.h"

namespace qumo::serve {
namespace {

// "/etc/users" gives "/etc"; for "/users" the slash is at 0, where substr would give an empty path
// instead of the root. |path| must contain a slash.
std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// getrandom may be interrupted or return fewer bytes than asked, hence the loop. On an error errno
// is left for the caller's message.
bool FillRandom(void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got =
        getrandom(static_cast<char*>(buffer) + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Each three bytes become four digits: 0, 0, 1 gives "AAAB". There is no padding and a remainder
// of one or two bytes is dropped, so |size| should be a multiple of 3.
std::string UrlSafeBase64(const unsigned char* bytes, size_t size) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  for (size_t i = 0; i + 2 < size; i += 3) {
    const unsigned group =
        (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) {
      text += kDigits[(group >> shift) & 63];
    }
  }
  return text;
}

// Checks the file |name| of |login|'s directory, called |what| ("user
// file", "password file") in messages; a missing one passes.
bool CheckLoginFile(const LoginFiles& login, const std::string& name,
                    const std::string& what, std::string* error) {
  const std::string path = login.directory.PathOf(name);
  const std::optional<struct stat> entry = StatusIn(login.directory, name);
  if (!entry) return true;
  // Tested first because the owner and mode of a link say nothing about the file it points to.
  if (S_ISLNK(entry->st_mode)) {
    *error = "the " + what + " " + path +
             " is a symbolic link; name the file it points to instead";
    return false;
  }
  if (!IsTrustedOwner(entry->st_uid)) {
    *error = "the " + what + " " + path + " belongs to another account";
    return false;
  }
  struct stat status;
  // The contents are dropped; the call shows that the file can be read and supplies the |status|
  // that the mode tests use.
  if (!ReadFileIn(login.directory, name, &status)) {
    *error = "the " + what + " " + path + " cannot be read";
    return false;
  }
  // 022 is write and 044 read permission for group and others. Mode 0666 is reported here as
  // writable, 0640 fails the next test, and 0600 passes both.
  if (!HasNoModeBits(status, path, 022)) {
    *error = "other accounts may change the " + what + " " + path +
             "; make it writable by its owner only";
    return false;
  }
  if (!HasNoModeBits(status, path, 044)) {
    *error = "other accounts may read the " + what + " " + path +
             "; make it readable by its owner alone: chmod 600 " +
             ShellWord(path);
    return false;
  }
  return true;
}

bool CheckBothFiles(const LoginFiles& login, std::string* error) {
  return CheckLoginFile(login, login.users_name, "user file", error) &&
         CheckLoginFile(login, login.password_name, "password file", error);
}

}  // namespace

bool CheckUserFile(const std::string& path, LoginFiles* login,
                   std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  // A path ending in a slash leaves an empty name, which, like "." and "..", names no file.
  if (name.empty() || name == "." || name == "..") {
    *error = "the user file " + path + " cannot be read";
    return false;
  }
  const std::string directory = Parent(path);
  struct stat status;
  // Chooses only the wording of a refusal below; the decision rests on opening the directory and
  // on the checks made through it.
  const bool exists = lstat(path.c_str(), &status) == 0;
  switch (OpenTrustedDirectory(directory, &login->directory)) {
    case Reached::kOpened:
      break;
    case Reached::kAbsent:
      *error = "the directory of the user file " + path + " does not exist";
      return false;
    case Reached::kRefused:
      *error = exists ? "other accounts may replace the user file " + path +
                            ": its directory is open to them (the line "
                            "above says where)"
                      : "other accounts may write " + directory +
                            ", where the user file " + path +
                            " would be made (the line above says how)";
      return false;
    case Reached::kFailed:
      *error = "the directory of the user file " + path +
               " cannot be opened: " + strerror(errno);
      return false;
  }
  login->users_name = name;
  login->password_name = name + ".password";
  return CheckBothFiles(*login, error);
}

// Takes over |directory|, so the caller hands in its handle with a move or a temporary.
bool CheckOwnLogin(HeldDirectory directory, LoginFiles* login,
                   std::string* error) {
  login->directory = std::move(directory);
  login->users_name = "users";
  login->password_name = "password";
  return CheckBothFiles(*login, error);
}

// A first MakeAccount cut off between its two files leaves a password without a users file; this
// then returns false, and the caller can make a new pair.
bool LoginComplete(const LoginFiles& login) {
  for (const std::string& name : {login.users_name, login.password_name}) {
    const std::optional<struct stat> status = StatusIn(login.directory, name);
    if (!status || !S_ISREG(status->st_mode) || status->st_size == 0) {
      return false;
    }
  }
  return true;
}

bool MakePassword(std::string* password, std::string* error) {
  // 18 divides by 3, so UrlSafeBase64 drops nothing.
  unsigned char bytes[18];
  if (!FillRandom(bytes, sizeof(bytes))) {
    *error =
        std::string("cannot make a password: getrandom: ") + strerror(errno);
    return false;
  }
  *password = UrlSafeBase64(bytes, sizeof(bytes));
  return true;
}

bool HashPassword(const std::string& password, std::string* hash,
                  std::string* error) {
  unsigned char salt[32];
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // The count of 0 asks libcrypt for its default cost.
  if (!FillRandom(salt, sizeof(salt)) ||
      crypt_gensalt_rn("$y$", 0, reinterpret_cast<const char*>(salt),
                       sizeof(salt), setting, sizeof(setting)) == nullptr) {
    *error = std::string("cannot make a salt for the new password: ") +
             strerror(errno);
    return false;
  }
  struct crypt_data data = {};
  const char* hashed = crypt_rn(password.c_str(), setting, &data, sizeof(data));
  // libcrypt can report failure with a string starting with "*" instead of null; a yescrypt hash
  // starts with "$". |hashed| points into |data|, so it is copied out before returning.
  if (hashed == nullptr || hashed[0] != '$') {
    *error =
        std::string("cannot hash the new password (crypt): ") + strerror(errno);
    return false;
  }
  *hash = hashed;
  return true;
}

// Password and hash are both ready before a file is touched, so a failure in either changes
// nothing on disk.
bool MakeAccount(const LoginFiles& login, std::string* error) {
  std::string password;
  std::string hash;
  if (!MakePassword(&password, error) ||
      !HashPassword(password, &hash, error)) {
    return false;
  }
  // The password goes first, so a users file written here never holds a hash whose password was
  // not stored.
  return ReplaceFileIn(login.directory, login.password_name, password + "\n",
                       0600, error) &&
         ReplaceFileIn(login.directory, login.users_name,
                       std::string(kLoginUser) + ":" + hash + "\n", 0600,
                       error);
}

}  // namespace qumo::serve
