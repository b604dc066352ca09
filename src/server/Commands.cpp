/*
 * Runs the account commands of the server program. RunCommand looks argv[1] up in a fixed table
 * and checks the user name when the command takes one. It hands argv[0] and the remaining
 * arguments to the server's own settings parser, then opens the store those settings name to add,
 * list or remove a support user. Bad usage exits with 2, store or hashing failures with 1.
 */
#include "server/Commands.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "server/Config.h"
#include "server/Log.h"
#include "server/store/Store.h"
#include "server/support/SupportAuth.h"

namespace Server {

namespace {

// One command: its word on the command line, whether a user name follows it, and the usage line
// shown for help or misuse.
struct Command {
  const char* Name;
  bool TakesName;
  const char* Usage;
};

const Command kCommands[] = {
    {"add-user", true, "usage: mtrkorvane-server add-user NAME [settings] < password"},
    {"list-users", false, "usage: mtrkorvane-server list-users [settings]"},
    {"remove-user", true, "usage: mtrkorvane-server remove-user NAME [settings]"},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands)
    if (name == command.Name) return &command;
  return nullptr;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Returns code so that callers can return the call directly; help goes to stdout with 0, misuse to
// stderr with 2.
int Usage(const Command& command, FILE* to, int code) {
  std::fprintf(to,
               "%s\nsettings: as for the server (--config FILE, --data DIR, --database URL, "
               "--database-password-file FILE)\n",
               command.Usage);
  return code;
}

// A name for the login form and the pages: no blanks, no markup, and no leading "-",
// so that a mistyped option never becomes an account.
bool NameOk(const std::string& name) {
  // Example: "ann" passes, while "-x", "a b" and a 65-character name fail; the last test also
  // refuses a control character in first place.
  return !name.empty() && name.size() <= 64 && name[0] != '-' &&
         name.find_first_of(" \t\r\n:/\\\"'<>&") == std::string::npos &&
         static_cast<unsigned char>(name[0]) > ' ';
}

// Where the store lies, for the operator: the database file or the address (which
// never holds the password; the settings refuse one that does).
std::string StoreWhere(const ServerConfig& config) {
  if (!config.Database.empty()) return "PostgreSQL " + config.Database;
  return (std::filesystem::path(config.DataDir) / "reports.sqlite").string();
}

int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "mtrkorvane-server: %s\n", message.c_str());
  return code;
}

// Reading or removing in a store that is not there would only create an empty one in
// a mistyped folder.
bool StoreMissing(const ServerConfig& config) {
  std::error_code ec;
  return config.Database.empty() &&
         !std::filesystem::exists(std::filesystem::path(config.DataDir) / "reports.sqlite", ec);
}

std::unique_ptr<IStore> OpenStore(const ServerConfig& config, std::string& error) {
  std::unique_ptr<IStore> store =
      MakeStore(config.Database, config.DatabasePassword, config.DataDir, error);
  // A store that was made but failed to open is dropped, so callers test only for null; error then
  // holds the reason.
  if (store && !store->Open(error)) store.reset();
  return store;
}

int AddUser(const std::string& name, const ServerConfig& config) {
  std::string password;
  // Only the first line is read, and a trailing CR is cut so that a line ending in CRLF leaves no
  // carriage return.
  std::getline(std::cin, password);
  while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
    password.pop_back();
  // The length counts bytes: four Cyrillic letters, 8 bytes in UTF-8, pass.
  if (password.size() < 8)
    return Fail("the password (first line of standard input) must have at least 8 characters", 2);
  const std::string hash = HashPassword(password);
  if (hash.empty()) return Fail("the password could not be hashed", 1);
  std::string error;
  std::unique_ptr<IStore> store = OpenStore(config, error);
  if (!store || !store->PutUser(name, hash))
    return Fail("cannot store the user in " + StoreWhere(config) + ": " +
                    (error.empty() ? "write failed" : error),
                1);
  std::printf("user %s stored in %s\n", name.c_str(), StoreWhere(config).c_str());
  return 0;
}

int ListUsers(const ServerConfig& config) {
  if (StoreMissing(config)) return Fail("there is no store at " + StoreWhere(config), 1);
  std::string error;
  std::unique_ptr<IStore> store = OpenStore(config, error);
  // A null store and a failed read both end as nullopt, reported with error when opening set one.
  const std::optional<std::vector<SupportUser>> users = store ? store->ListUsers() : std::nullopt;
  if (!users)
    return Fail("cannot read the users of " + StoreWhere(config) + ": " +
                    (error.empty() ? "read failed" : error),
                1);
  for (const SupportUser& user : *users) {
    const std::string added = UtcStamp(user.CreatedAt, "%Y-%m-%d %H:%M UTC");
    std::printf("%s\tadded %s\n", user.Name.c_str(), added.c_str());
  }
  // The count goes to stderr so that stdout holds only the tab-separated list.
  std::fprintf(stderr, "%zu user(s) in %s\n", users->size(), StoreWhere(config).c_str());
  return 0;
}

int RemoveUser(const std::string& name, const ServerConfig& config) {
  if (StoreMissing(config)) return Fail("there is no store at " + StoreWhere(config), 1);
  std::string error;
  std::unique_ptr<IStore> store = OpenStore(config, error);
  const std::optional<bool> removed = store ? store->RemoveUser(name) : std::nullopt;
  if (!removed)
    return Fail("cannot remove the user from " + StoreWhere(config) + ": " +
                    (error.empty() ? "write failed" : error),
                1);
  // nullopt means the removal failed; false means it ran but found no such name.
  if (!*removed) return Fail("there is no user " + name + " in " + StoreWhere(config), 1);
  std::printf("user %s removed from %s; his sessions have ended\n", name.c_str(),
              StoreWhere(config).c_str());
  return 0;
}

}  // namespace

bool IsCommand(int argc, char** argv) { return argc >= 2 && FindCommand(argv[1]); }

int RunCommand(int argc, char** argv) {
  const Command& command = *FindCommand(argv[1]);
  // argv[0] is kept so that ReadConfig sees an ordinary command line without the command word and
  // name.
  std::vector<const char*> rest = {argv[0]};
  std::string name;
  int next = 2;
  if (command.TakesName) {
    if (argc < 3) return Usage(command, stderr, 2);
    name = argv[2];
    // A help flag in the name's place shows this command's usage, not the server's.
    if (IsHelp(name)) return Usage(command, stdout, 0);
    if (!NameOk(name))
      return Fail("a user name is 1 to 64 characters without blanks, not starting with '-'", 2);
    next = 3;
  }
  for (int i = next; i < argc; ++i) rest.push_back(argv[i]);
  const ConfigOutcome config = ReadConfig(static_cast<int>(rest.size()), rest.data());
  if (config.HelpShown) return Usage(command, stdout, 0);
  if (!config.Ok) return Fail(config.Message, 2);
  // --version means nothing for a command, so it is treated as misuse.
  if (config.VersionShown) return Usage(command, stderr, 2);
  for (const std::string& warning : config.Warnings)
    std::fprintf(stderr, "mtrkorvane-server: warning: %s\n", warning.c_str());
  if (std::string(command.Name) == "add-user") return AddUser(name, config.Config);
  if (std::string(command.Name) == "list-users") return ListUsers(config.Config);
  return RemoveUser(name, config.Config);
}

}  // namespace Server
