// mtrkorvane-server: receives the desktop program's problem reports, keeps them, groups
// them into incidents and tells the support team by e-mail and Telegram.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "server/Config.h"
#include "server/Log.h"
#include "server/ReportServer.h"
#include "server/support/SupportAuth.h"

namespace {

// mtrkorvane-server add-user NAME [settings]: reads the password from standard input
// (its first line) and stores its Argon2id hash in the store the settings name. There is
// no built-in account; a second add-user of the same name sets a new password.
int AddUser(int argc, char** argv) {
  const std::string name = argv[2];
  const bool nameOk = !name.empty() && name.size() <= 64 &&
                      name.find_first_of(" \t\r\n:/\\\"'<>&") == std::string::npos &&
                      static_cast<unsigned char>(name[0]) > ' ';
  if (!nameOk) {
    std::fprintf(stderr, "mtrkorvane-server: a user name is 1 to 64 characters without blanks\n");
    return 2;
  }
  std::vector<const char*> rest = {argv[0]};
  for (int i = 3; i < argc; ++i) rest.push_back(argv[i]);
  const Server::ConfigOutcome config =
      Server::ReadConfig(static_cast<int>(rest.size()), rest.data());
  if (config.HelpShown) {
    std::fputs("usage: mtrkorvane-server add-user NAME [--config FILE] [--data DIR] "
               "[--database URL] < password\n",
               stdout);
    return 0;
  }
  if (!config.Ok) {
    std::fprintf(stderr, "mtrkorvane-server: %s\n", config.Message.c_str());
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
    password.pop_back();
  if (password.size() < 8) {
    std::fprintf(stderr, "mtrkorvane-server: the password (first line of standard input) "
                         "must have at least 8 characters\n");
    return 2;
  }
  const std::string hash = Server::HashPassword(password);
  if (hash.empty()) {
    std::fprintf(stderr, "mtrkorvane-server: the password could not be hashed\n");
    return 1;
  }
  std::string error;
  std::unique_ptr<Server::IStore> store =
      Server::MakeStore(config.Config.Database, config.Config.DataDir, error);
  if (!store || !store->Open(error) || !store->PutUser(name, hash)) {
    std::fprintf(stderr, "mtrkorvane-server: cannot store the user: %s\n",
                 error.empty() ? "write failed" : error.c_str());
    return 1;
  }
  std::printf("user %s stored\n", name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "add-user") {
    if (argc < 3) {
      std::fprintf(stderr, "usage: mtrkorvane-server add-user NAME [settings] < password\n");
      return 2;
    }
    return AddUser(argc, argv);
  }
  const Server::ConfigOutcome config = Server::ReadConfig(argc, argv);
  if (config.HelpShown) {
    std::fputs(config.Message.c_str(), stdout);
    return 0;
  }
  if (!config.Ok) {
    std::fprintf(stderr, "mtrkorvane-server: %s\n", config.Message.c_str());
    return 2;
  }
  for (const std::string& warning : config.Warnings) Server::LogLine("warning: " + warning);

  // SIGTERM and SIGINT are taken by sigwait below; the other threads never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Server::ReportServer server(config.Config);
  std::string error;
  if (!server.Start(error)) {
    Server::LogLine("cannot start: " + error);
    return 1;
  }
  Server::LogLine("started");
  int signal = 0;
  sigwait(&signals, &signal);
  Server::LogLine(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
  server.Stop();
  Server::LogLine("stopped");
  return 0;
}
