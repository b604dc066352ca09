// The one place that turns the settings into a store.
#include "server/store/postgres/PgStore.h"
#include "server/store/Store.h"

#include <sstream>
#include <string>

namespace Server {

bool DatabaseUrlHasPassword(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  const auto rest = scheme + 3;
  const auto authorityEnd = url.find_first_of("/?", rest);
  const std::string authority =
      url.substr(rest, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - rest);
  // The last '@' separates the user part from the host. Only a colon before it means
  // user:password; a port's colon after it does not count.
  const auto at = authority.rfind('@');
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos)
    return true;
  const auto query = url.find('?');
  if (query == std::string::npos) return false;
  std::stringstream params(url.substr(query + 1));
  std::string param;
  while (std::getline(params, param, '&'))
    if (param.rfind("password=", 0) == 0) return true;
  return false;
}

std::unique_ptr<IStore> MakeStore(const std::string& database, const std::string& dataDir,
                                  std::string& error) {
  return MakeStore(database, std::string(), dataDir, error);
}

std::unique_ptr<IStore> MakeStore(const std::string& database, const std::string& password,
                                  const std::string& dataDir, std::string& error) {
  // An empty address selects the embedded store; the password goes unused and `error` is left
  // untouched.
  if (database.empty()) return MakeSqliteStore(dataDir);
  if (database.rfind("postgresql://", 0) != 0 && database.rfind("postgres://", 0) != 0) {
    error = "database must be a postgresql:// address";
    return nullptr;
  }
  // Refused before any connection is tried, so the password never reaches the pool or its
  // messages.
  if (DatabaseUrlHasPassword(database)) {
    error = kDatabasePasswordInUrl;
    return nullptr;
  }
  return std::make_unique<PgStore>(database, password);
}

}  // namespace Server
