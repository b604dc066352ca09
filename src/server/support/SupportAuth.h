#pragma once
// The support team's accounts: Argon2id password hashes, sessions whose tokens are kept
// only as hashes, a CSRF token per session, and logins slowed per name and address
// together and per address.
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "server/store/Store.h"

namespace Server {

// An Argon2id hash string of the password (libsodium's interactive limits); empty when
// hashing failed (out of memory).
std::string HashPassword(const std::string& password);
bool VerifyPassword(const std::string& hash, const std::string& password);
// 32 random bytes as 64 hexadecimal digits.
std::string RandomToken();
// What the store keeps of a session token: a keyless BLAKE2b hash, hexadecimal.
std::string TokenHash(const std::string& token);
// Compares in time independent of where the texts differ.
bool SameSecret(const std::string& a, const std::string& b);

// How long a session lasts, and how failed logins are counted.
struct AuthPolicy {
  std::time_t SessionSeconds = 12 * 3600;
  std::time_t FailureWindow = 15 * 60;
  // Counted per name from one address, not per name alone: guesses from elsewhere must
  // not lock a member out who knows his password.
  int MaxFailuresPerName = 5;
  int MaxFailuresPerAddress = 20;
};

enum class LoginOutcome { Ok, Wrong, Throttled };

struct LoginResult {
  LoginOutcome Outcome = LoginOutcome::Wrong;
  std::string Token;  // the session cookie's value when Ok
  SupportSession Session;
};

class SupportAuth {
 public:
  SupportAuth(ISupportStore& store, std::function<std::time_t()> now, AuthPolicy policy = {});
  // Checks the password unless this name from this address, or this address with any
  // names, has failed too often lately; a success forgets the failures of the name from
  // the address and opens a session.
  LoginResult Login(const std::string& name, const std::string& password,
                    const std::string& address);
  // The session of a cookie's token while it lasts.
  std::optional<SupportSession> Session(const std::string& token);
  // Ends the session on the server: its token is refused from now on.
  void Logout(const std::string& token);

 private:
  ISupportStore& m_store;
  std::function<std::time_t()> m_now;
  AuthPolicy m_policy;
  const std::string m_dummyHash;  // verified for unknown names, so that they take as long
};

}  // namespace Server
