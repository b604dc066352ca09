// The floor for the report server's benchmark: the same HTTP layer with the same
// connection settings (event loop, 64 workers, one request per connection), answering
// every request with a constant 200 and nothing else.
//   serverfloor PORT
#include <csignal>
#include <cstdio>
#include <string>

#include "server/http/HttpListener.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serverfloor PORT\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  Server::Http::ListenerSettings s;
  s.Name = "serverfloor";
  s.Host = "127.0.0.1";
  s.Port = std::stoi(argv[1]);
  s.Listen = s.Host + ":" + argv[1];
  s.Workers = 64;
  // The server under test runs with loopback as its trusted proxy, so wrk's connections
  // are not held to the per-address limit there; nor are they here.
  s.Unlimited = [](const std::string&) { return true; };
  Server::Http::Listener listener(s, nullptr,
                                  [](const Server::Http::Request&, Server::Http::Response& res) {
                                    res.set_content("email:0\r\ntelegram:0",
                                                    "text/plain; charset=utf-8");
                                  });
  std::string error;
  if (!listener.Start(error)) {
    std::fprintf(stderr, "serverfloor: %s\n", error.c_str());
    return 1;
  }
  int signal = 0;
  sigwait(&signals, &signal);
  listener.Stop();
  return 0;
}
