/*
 * Wraps libsodium for the support accounts: Argon2id password strings, random hexadecimal tokens,
 * their BLAKE2b digests, and a comparison whose time does not depend on where the texts differ.
 * SupportAuth ties these to the store. Login checks the failure counters before any hashing, then
 * verifies the password, and either records the failure or opens a session. The caller gets the
 * session's token, while the store keeps only its digest. Session and Logout find and delete
 * sessions by that same digest.
 */
#include "server/support/SupportAuth.h"

#include <sodium.h>

#include "server/store/Cidr.h"

namespace Server {

namespace {

bool SodiumReady() {
  // A function-local static runs sodium_init once, on first use from any thread; each helper calls
  // this before touching the library.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string Hex(const unsigned char* bytes, size_t size) {
  // The buffer has one more byte than the digits because sodium_bin2hex writes a terminating NUL;
  // the resize drops it.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.resize(size * 2);
  return hex;
}

}  // namespace

std::string HashPassword(const std::string& password) {
  if (!SodiumReady()) return {};
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return hash;
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
  // A text of STRBYTES or more characters cannot be a string the library made, so it is refused
  // without calling the library.
  if (!SodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string RandomToken() {
  SodiumReady();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return Hex(bytes, sizeof bytes);
}

std::string TokenHash(const std::string& token) {
  SodiumReady();
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return Hex(digest, sizeof digest);
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Empty texts never match, so an absent cookie and an absent form field do not pass as equal;
  // only the length is compared openly.
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SupportAuth::SupportAuth(ISupportStore& store, std::function<std::time_t()> now,
                         AuthPolicy policy)
    : m_store(store),
      m_now(std::move(now)),
      m_policy(policy),
      m_dummyHash(HashPassword(RandomToken())) {}

LoginResult SupportAuth::Login(const std::string& name, const std::string& password,
                               const std::string& address) {
  LoginResult result;
  const std::time_t now = m_now();
  // An IPv6 guesser holds a whole /64: it counts as one address. The address goes first
  // in the pair, so that no name can make another pair's key.
  const std::string from = BudgetKey(address);
  const std::string nameKey = "pair:" + from + " " + name;
  const std::string addressKey = "addr:" + from;
  if (m_store.LoginFailures(nameKey, now, m_policy.FailureWindow) >= m_policy.MaxFailuresPerName ||
      m_store.LoginFailures(addressKey, now, m_policy.FailureWindow) >=
          m_policy.MaxFailuresPerAddress) {
    result.Outcome = LoginOutcome::Throttled;
    return result;
  }
  const std::optional<std::string> hash = m_store.UserPasswordHash(name);
  // The verification runs before hash is tested, so an unknown name still pays a full Argon2id
  // check against the dummy hash before it fails.
  const bool good = VerifyPassword(hash ? *hash : m_dummyHash, password) && hash;
  if (!good) {
    m_store.NoteLoginFailure(nameKey, now, m_policy.FailureWindow);
    m_store.NoteLoginFailure(addressKey, now, m_policy.FailureWindow);
    result.Outcome = LoginOutcome::Wrong;
    return result;
  }
  // Only the counter for this name from this address is cleared; the address counter keeps
  // counting.
  m_store.ClearLoginFailures(nameKey);
  result.Token = RandomToken();
  result.Session = {name, RandomToken(), now + m_policy.SessionSeconds};
  // The store keeps only the digest. If it refuses the session, no token is handed out and the
  // caller sees a wrong login.
  if (!m_store.CreateSession(TokenHash(result.Token), result.Session)) {
    result.Token.clear();
    result.Outcome = LoginOutcome::Wrong;
    return result;
  }
  result.Outcome = LoginOutcome::Ok;
  return result;
}

std::optional<SupportSession> SupportAuth::Session(const std::string& token) {
  // Any length other than 64 cannot be a RandomToken, so it is refused without hashing or a store
  // lookup.
  if (token.size() != 64) return std::nullopt;
  return m_store.FindSession(TokenHash(token), m_now());
}

void SupportAuth::Logout(const std::string& token) {
  if (!token.empty()) m_store.DeleteSession(TokenHash(token));
}

}  // namespace Server
