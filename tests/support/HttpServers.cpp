/*
 * Local test servers: HttpServer wraps httplib, plain or TLS with a leaf certificate issued by a
 * TestCa, and records every routed request; CannedServer runs its own poll loop that answers each
 * connection's request head once with a fixed or computed reply, or never for the black-hole
 * variant; RefusedPort holds a loopback port without listening. TestCa makes a P-256 key and
 * self-signed CA certificate, writes it as PEM into its temp directory and hands out leaf serials
 * under a mutex. Each server starts in its constructor and stops in its destructor.
 */
#include "support/HttpServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/TempDir.h"

namespace TestSupport {

namespace {

// A peer that closes early must not kill the test program through SIGPIPE (TLS writes
// of the server go through plain write()).
void IgnoreSigPipe() {
  // A function-local static initialiser runs once, even when several servers start from different
  // threads.
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

// Both issuer and subject go into the context because the key-identifier extensions read them; for
// a self-signed certificate they are the same object.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey; a self-signed one when issuer is null.
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                      EVP_PKEY* issuerKey) {
  X509* cert = X509_new();
  Check(cert != nullptr, "X509_new");
  // Version value 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from one hour before creation to 30 days after, so the certificate is already valid when
  // first used.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("mtrkorvane tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // A self-signed certificate names itself as issuer and signs with its own key.
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  Check(X509_sign(cert, issuer ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

std::string HostUrl(const std::string& scheme, const std::string& host, int port,
                    const std::string& path) {
  return scheme + "://" + host + ":" + std::to_string(port) + path;
}

}  // namespace

// ---------------------------------------------------------------- RecordedRequest

bool RecordedRequest::HasHeader(const std::string& name) const {
  return headers.find(name) != headers.end();
}

// Returns an empty string for an absent header; HasHeader tells absence apart from an empty value.
std::string RecordedRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------- TestCa

struct TestCa::Impl {
  TempDir dir;
  std::string caFile;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  mutable std::mutex mutex;
  // Serial 1 belongs to the CA itself, so leaf serials start at 2 and each TLS server gets a
  // different one.
  mutable long nextSerial = 2;

  ~Impl() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCa::TestCa() : m_impl(std::make_unique<Impl>()) {
  m_impl->key = EVP_EC_gen("P-256");
  Check(m_impl->key != nullptr, "EVP_EC_gen");
  m_impl->cert = MakeCertificate(m_impl->key, "mtrkorvane test CA", 1, nullptr, nullptr);
  m_impl->caFile = (m_impl->dir.Path() / "test-ca.pem").string();
  // The PEM file is what clients load through CaFile to trust the servers' leaf certificates.
  FILE* f = fopen(m_impl->caFile.c_str(), "w");
  Check(f != nullptr, "fopen");
  PEM_write_X509(f, m_impl->cert);
  fclose(f);
}

TestCa::~TestCa() = default;

const std::string& TestCa::CaFile() const { return m_impl->caFile; }

// ---------------------------------------------------------------- HttpServer

struct HttpServer::Tls {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Tls() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

HttpServer::HttpServer(const Setup& setup)
    : m_server(std::make_unique<httplib::Server>()), m_scheme("http"), m_host("127.0.0.1") {
  Start(setup);
}

HttpServer::HttpServer(const TestCa& ca, const Setup& setup, const std::string& host)
    : m_tls(std::make_unique<Tls>()), m_scheme("https"), m_host(host) {
  const TestCa::Impl& impl = ca.Internals();
  long serial;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    // Taking the serial under the lock keeps serials distinct when several servers are built from
    // one CA at once.
    serial = impl.nextSerial++;
  }
  m_tls->key = EVP_EC_gen("P-256");
  Check(m_tls->key != nullptr, "EVP_EC_gen");
  // The common name is fixed; verification against another host relies on the subject-alt-name
  // entries.
  m_tls->cert = MakeCertificate(m_tls->key, "127.0.0.1", serial, impl.cert, impl.key);
  auto server = std::make_unique<httplib::SSLServer>(m_tls->cert, m_tls->key);
  Check(server->is_valid(), "SSLServer");
  m_server = std::move(server);
  Start(setup);
}

void HttpServer::Start(const Setup& setup) {
  IgnoreSigPipe();
  // Routes from setup are registered before the recording handler and before binding.
  if (setup) setup(*m_server);
  // Runs on httplib's worker threads after routing, so the copy is appended under m_mutex.
  m_server->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest r{req.method, req.path, req.version, req.headers, req.body};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(r));
  });
  // The OS picks a free port on m_host; zero or a negative value means binding failed.
  m_port = m_server->bind_to_any_port(m_host);
  if (m_port <= 0) throw std::runtime_error("HttpServer: cannot bind " + m_host);
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // stop() before the accept loop runs would be lost; the socket already listens, so
  // clients may connect in the meantime.
  while (!m_server->is_running()) std::this_thread::yield();
}

HttpServer::~HttpServer() {
  // The server must be stopped and the accept thread joined before the server object is destroyed,
  // because that thread still uses it.
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
  m_server.reset();
}

std::string HttpServer::Url(const std::string& path) const {
  return HostUrl(m_scheme, m_host, m_port, path);
}

std::vector<RecordedRequest> HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

size_t HttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

RecordedRequest HttpServer::LastRequest() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // With no recorded request a default-constructed RecordedRequest is returned instead of
  // throwing.
  return m_requests.empty() ? RecordedRequest{} : m_requests.back();
}

void HttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.clear();
}

// ---------------------------------------------------------------- CannedServer

struct CannedServer::Listener {
  struct Connection {
    std::string head;
    bool answered = false;
  };

  // When false the listener accepts and reads but never replies.
  bool answers = true;
  CannedServer::Responder responder;
  int listenFd = -1;
  int wakeFds[2] = {-1, -1};
  int port = 0;
  // Atomic because the test thread reads it while Run increments it.
  std::atomic<size_t> connections{0};
  std::thread thread;

  Listener(bool answer, CannedServer::Responder respond)
      : answers(answer), responder(std::move(respond)) {
    IgnoreSigPipe();
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) throw std::runtime_error("CannedServer: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads the chosen port back.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listenFd, 64) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(listenFd);
      throw std::runtime_error("CannedServer: bind");
    }
    port = ntohs(addr.sin_port);
    // The pipe's read end sits first in the poll set, so one written byte wakes Run and makes it
    // exit.
    if (pipe2(wakeFds, O_CLOEXEC) != 0) {
      close(listenFd);
      throw std::runtime_error("CannedServer: pipe");
    }
    thread = std::thread([this] { Run(); });
  }

  ~Listener() {
    // Signals Run to stop, then joins before closing descriptors the thread may still be polling.
    ssize_t n = write(wakeFds[1], "x", 1);
    (void)n;
    thread.join();
    close(wakeFds[0]);
    close(wakeFds[1]);
    close(listenFd);
  }

  void Run() {
    std::map<int, Connection> conns;
    for (;;) {
      // The poll set is rebuilt each pass: index 0 is the wake pipe, 1 the listening socket, then
      // one entry per open connection in map order.
      std::vector<pollfd> fds{{wakeFds[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
      for (auto& [fd, c] : conns) fds.push_back({fd, POLLIN, 0});
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      // Any event on the wake pipe ends the loop even if connections still have pending data.
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          conns[fd] = Connection{};
          ++connections;
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        int fd = fds[i].fd;
        Connection& c = conns[fd];
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        // End of stream or an error closes the connection and drops its state.
        if (n <= 0) {
          close(fd);
          conns.erase(fd);
          continue;
        }
        // Connections that were answered, or any connection in black-hole mode, keep being read
        // and their data discarded until the client closes.
        if (!answers || c.answered) continue;
        c.head.append(buf, static_cast<size_t>(n));
        // The head is complete at the first blank line; for example "GET / HTTP/1.1\r\nHost:
        // a\r\n\r\n" triggers the reply, and the responder sees every byte received so far,
        // including any body bytes from the same reads.
        if (c.head.find("\r\n\r\n") != std::string::npos ||
            c.head.find("\n\n") != std::string::npos) {
          const std::string reply = responder(c.head);
          size_t sent = 0;
          while (sent < reply.size()) {
            ssize_t w = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            // A failed send abandons the rest of the reply; the connection is still half-closed
            // and marked answered.
            if (w <= 0) break;
            sent += static_cast<size_t>(w);
          }
          // Half-close and drain until the client closes, so no reset can overtake
          // the reply.
          shutdown(fd, SHUT_WR);
          c.answered = true;
        }
      }
    }
    // Connections still open at shutdown are closed by the loop thread itself.
    for (auto& [fd, c] : conns) close(fd);
  }
};

CannedServer::CannedServer(std::string reply)
    : m_listener(std::make_unique<Listener>(
          true, [reply = std::move(reply)](const std::string&) { return reply; })) {}

CannedServer::CannedServer(Responder responder)
    : m_listener(std::make_unique<Listener>(true, std::move(responder))) {}

CannedServer::CannedServer(std::nullptr_t)
    : m_listener(std::make_unique<Listener>(false, Responder())) {}

CannedServer::~CannedServer() = default;

int CannedServer::Port() const { return m_listener->port; }

std::string CannedServer::Url(const std::string& path) const {
  return HostUrl("http", "127.0.0.1", m_listener->port, path);
}

size_t CannedServer::ConnectionCount() const { return m_listener->connections.load(); }

BlackHoleServer::BlackHoleServer() : CannedServer(nullptr) {}

// ---------------------------------------------------------------- RefusedPort

RefusedPort::RefusedPort() {
  // The socket is bound but never listens, so it keeps the port reserved while connection attempts
  // to it are refused.
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) throw std::runtime_error("RefusedPort: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(m_fd);
    throw std::runtime_error("RefusedPort: bind");
  }
  m_port = ntohs(addr.sin_port);
}

RefusedPort::~RefusedPort() { close(m_fd); }

std::string RefusedPort::Url(const std::string& path) const {
  return HostUrl("http", "127.0.0.1", m_port, path);
}

// ---------------------------------------------------------------- fixtures

std::string FixtureText(const std::string& relativePath) {
  // Binary mode returns the file's bytes unchanged; a missing file throws with the relative path
  // in the message.
  std::ifstream in(std::string(MTRK_TEST_FIXTURES) + "/" + relativePath, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + relativePath);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace TestSupport
