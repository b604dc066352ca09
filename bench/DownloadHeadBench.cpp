// Cost of a download whose reply head holds many short header lines, with the length
// line last: the downloader's per-line hook runs for every line, on the thread of the
// window. The server is a loopback socket of this program.
//
// The HTTP library refuses a head of more than 300 kB, which bounds the line count.
//
//   build-*/bench/downloadheadbench     prints the figures
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "net/HttpDownloader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers one connection with reply, then closes it.
class OneReplyServer {
 public:
  explicit OneReplyServer(std::string reply) : m_reply(std::move(reply)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_fd, 1) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~OneReplyServer() {
    m_thread.join();
    close(m_fd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/f.bin"; }

 private:
  void Serve() {
    const int conn = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    size_t sent = 0;
    while (sent < m_reply.size()) {
      const ssize_t n = send(conn, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(conn, SHUT_WR);
    while (recv(conn, buf, sizeof buf, 0) > 0) {
    }
    close(conn);
  }

  std::string m_reply;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace

int main() {
  const auto file = std::filesystem::temp_directory_path() / "downloadheadbench.bin";
  std::printf("download with a long reply head (length line last)\n");
  {
    // The first exchange of the process also pays for the HTTP library's set-up.
    OneReplyServer warmUp("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    Net::THttpDownloader().Download(warmUp.Url(), file.string(), nullptr);
  }
  for (const int lines : {0, 1000, 10000, 20000, 35000}) {
    std::string head = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < lines; ++i) head += "X-F: " + std::to_string(i % 10) + "\r\n";
    OneReplyServer server(head + "Content-Length: 5\r\n\r\nhello");
    Net::THttpDownloader downloader;
    const auto start = Clock::now();
    const bool ok = downloader.Download(server.Url(), file.string(), nullptr);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("  %6d header lines: %9.1f ms  (%s, total %d)\n", lines, ms, ok ? "ok" : "failed",
                downloader.TotalBytes);
  }
  std::filesystem::remove(file);
  return 0;
}
