#pragma once
// Loopback servers for tests of network code. Every server listens on a loopback
// address on an ephemeral port, serves from its own thread(s) and stops in its
// destructor. No server ever talks to anything but loopback.
//
//   TestSupport::HttpServer server([](httplib::Server& s) {
//     s.Get("/ver.txt", [](const httplib::Request&, httplib::Response& res) {
//       res.set_content("0.1.0.142", "text/plain");
//     });
//   });
//   Net::HttpGetText(server.Url("/ver.txt"));
//   EXPECT_EQ(server.RequestCount(), 1u);
//   EXPECT_EQ(server.LastRequest().Header("User-Agent"), ...);
//
//   TestSupport::TestCa ca;                       // a CA made at run time
//   TestSupport::HttpServer tls(ca, setup);       // HTTPS, certificate signed by ca
//   Net::SetExtraCaFile(ca.CaFile());         // trust it
#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// One request as the server received it (body included).
struct RecordedRequest {
  std::string method;        // "GET", "HEAD", "POST", ...
  std::string path;          // without the query
  std::string version;       // "HTTP/1.0", "HTTP/1.1"
  httplib::Headers headers;  // names compare case-insensitively
  std::string body;

  bool HasHeader(const std::string& name) const;
  // The first value of the header, or empty.
  std::string Header(const std::string& name) const;
};

// A certificate authority made at run time (EC P-256). Its certificate is written as
// PEM into a temporary folder that lives as long as the object.
class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // Path of the CA certificate (PEM), e.g. for App::Services().CaFile.
  const std::string& CaFile() const;

  struct Impl;
  const Impl& Internals() const { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

// A cpp-httplib server. The setup function registers handlers before the server
// starts. Every request that reaches routing (matched or not) is recorded before the
// reply is sent, so a request is visible as soon as the client has its answer.
class HttpServer {
 public:
  using Setup = std::function<void(httplib::Server&)>;

  // Plain HTTP on 127.0.0.1.
  explicit HttpServer(const Setup& setup = {});
  // HTTPS with a certificate for 127.0.0.1 and localhost signed by ca, listening on
  // host (another loopback address such as 127.0.0.2 gives a name mismatch).
  HttpServer(const TestCa& ca, const Setup& setup, const std::string& host = "127.0.0.1");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return m_port; }
  // "http://127.0.0.1:PORT" (or https, or the given host) followed by path.
  std::string Url(const std::string& path = "/") const;

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // The latest request, or an empty record when there was none.
  RecordedRequest LastRequest() const;
  void ClearRequests();

 private:
  void Start(const Setup& setup);

  struct Tls;
  std::unique_ptr<Tls> m_tls;
  std::unique_ptr<httplib::Server> m_server;
  std::string m_scheme;
  std::string m_host;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<RecordedRequest> m_requests;
};

// A raw TCP server on 127.0.0.1 for replies cpp-httplib will not produce (header names
// in lower case, broken framing, a connection closed without an answer). Each
// connection's request head is read (up to the blank line) and then answered with the
// reply bytes; the connection is then closed.
class CannedServer {
 public:
  // The same bytes for every request.
  explicit CannedServer(std::string reply);
  // The bytes chosen from what was received so far (request line, headers, perhaps
  // part of the body); an empty reply closes the connection without an answer.
  using Responder = std::function<std::string(const std::string& received)>;
  explicit CannedServer(Responder responder);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  int Port() const;
  std::string Url(const std::string& path = "/") const;
  size_t ConnectionCount() const;

 protected:
  struct Listener;
  CannedServer(std::nullptr_t);  // accept, read, never answer
  std::unique_ptr<Listener> m_listener;
};

// Accepts connections and reads from them but never answers: every request to it runs
// into the client's time-out.
class BlackHoleServer : public CannedServer {
 public:
  BlackHoleServer();
};

// A port on 127.0.0.1 that refuses connections: the socket is bound (so no one else
// gets the port) but never listens.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  int Port() const { return m_port; }
  std::string Url(const std::string& path = "/") const;

 private:
  int m_fd = -1;
  int m_port = 0;
};

// The text of a file below tests/fixtures (e.g. "net/ipinfo-service1.json").
std::string FixtureText(const std::string& relativePath);

}  // namespace TestSupport
