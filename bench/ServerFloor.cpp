// The floor for the report server's benchmark: the same HTTP library with the same
// connection settings, answering every request with a constant 200 and nothing else.
//   serverfloor PORT
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serverfloor PORT\n");
    return 2;
  }
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_max_count(1);
  const auto answer = [](const httplib::Request&, httplib::Response& res) {
    res.set_content("email:0\r\ntelegram:0", "text/plain; charset=utf-8");
  };
  server.Post(".*", [](const httplib::Request&, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    std::string body;
    reader([&body](const char* data, size_t length) {
      body.append(data, length);
      return body.size() <= 256 * 1024;
    });
    res.set_content("email:0\r\ntelegram:0", "text/plain; charset=utf-8");
  });
  server.Get(".*", answer);
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  return server.listen("127.0.0.1", std::stoi(argv[1])) ? 0 : 1;
}
