// mtrkorvane-server: receives the desktop program's problem reports, keeps them, groups
// them into incidents and tells the support team by e-mail and Telegram.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "server/Commands.h"
#include "server/Config.h"
#include "server/Log.h"
#include "server/ReportServer.h"

int main(int argc, char** argv) {
  if (Server::IsCommand(argc, argv)) return Server::RunCommand(argc, argv);
  const Server::ConfigOutcome config = Server::ReadConfig(argc, argv);
  if (config.HelpShown) {
    std::fputs(config.Message.c_str(), stdout);
    return 0;
  }
  if (config.VersionShown) {
    std::printf("mtrkorvane-server %s\n", MTRK_SERVER_VERSION);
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
