// The one place that turns the settings into a store.
#include "server/Config.h"
#include "server/PgStore.h"
#include "server/Store.h"

namespace Server {

// Same as the four-argument form with an empty password.
std::unique_ptr<IStore> MakeStore(const std::string& database, const std::string& dataDir,
                                  std::string& error) {
  return MakeStore(database, std::string(), dataDir, error);
}

std::unique_ptr<IStore> MakeStore(const std::string& database, const std::string& password,
                                  const std::string& dataDir, std::string& error) {
  // An empty address selects the SQLite store in dataDir, without touching error.
  if (database.empty()) return MakeSqliteStore(dataDir);
  // rfind at position 0 is a prefix test; both scheme spellings pass.
  if (database.rfind("postgresql://", 0) != 0 && database.rfind("postgres://", 0) != 0) {
    error = "database must be a postgresql:// address";
    return nullptr;
  }
  // A password inside the address is refused; it must come in as password.
  if (DatabaseUrlHasPassword(database)) {
    error = kDatabasePasswordInUrl;
    return nullptr;
  }
  return std::make_unique<PgStore>(database, password);
}

}  // namespace Server
