// The login that lighttpd asks every request for: a users file of
// NAME:CRYPT-HASH lines, the operator's own or one made with the account
// admin and a random password kept beside it. Each file and every
// directory on the way to it is checked as the state root is, and neither
// file may be read by another account.
#ifndef QUMO_STANDIN_SERVE_LOGIN_H_
#define QUMO_STANDIN_SERVE_LOGIN_H_

#include <string>

#include "safe_files.h"

namespace qumo::serve {

// The users file and where it lives, held open from its check on.
struct LoginFiles {
  HeldDirectory directory;
  std::string users_name;     // in |directory|
  std::string password_name;  // in |directory|; empty when there is none
};

// The account that a made users file holds.
inline constexpr const char* kLoginUser = "admin";

// Checks the operator's users file at the absolute |path| and its password
// file (PATH.password): the directory walked from "/", each file a regular
// one of a trusted account that no other account may write or read. A
// missing file is fine when its directory passes (it is made later).
// False with |error| set, a sentence for the operator, when refused.
bool CheckUserFile(const std::string& path, LoginFiles* login,
                   std::string* error);

// The state root's own login in |directory| (its serve/login): the files
// users and password, checked as above.
bool CheckOwnLogin(HeldDirectory directory, LoginFiles* login,
                   std::string* error);

// Whether both files of |login| are there and not empty.
bool LoginComplete(const LoginFiles& login);

// A password of 24 characters (18 bytes of getrandom, URL-safe base64).
bool MakePassword(std::string* password, std::string* error);

// The crypt hash of |password|: yescrypt ("$y$"), salted from getrandom.
bool HashPassword(const std::string& password, std::string* hash,
                  std::string* error);

// Makes the account admin with a new password: the password file, then
// the users file, each 0600, written beside its place and renamed into it.
bool MakeAccount(const LoginFiles& login, std::string* error);

}  // namespace qumo::serve

#endif  // QUMO_STANDIN_SERVE_LOGIN_H_
