#include "server/http/HttpListener.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

// Only the parts of Asio used here: this is the one file that compiles Asio and Beast,
// and the whole of <boost/asio.hpp> costs it a sixth more compile time.
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <cstring>
#include <vector>
#include <thread>
#include <unordered_map>

#include "server/http/WorkerPool.h"

namespace Server::Http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::beast::error_code;
using Clock = std::chrono::steady_clock;

const char* StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

namespace {

// The request read straight into the handlers' type: each header line is counted
// before it is kept, so a flood of lines costs no more than the cap.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  RequestParser(Request& req, size_t maxLines) : m_req(req), m_maxLines(maxLines) {}
  bool TooManyLines() const { return m_tooMany; }

 private:
  void on_request_impl(bhttp::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version, error_code&) override {
    m_req.method.assign(method.data(), method.size());
    m_req.target.assign(target.data(), target.size());
    m_req.version = version;
  }
  void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override {
    ec = bhttp::error::bad_method;
  }
  void on_field_impl(bhttp::field, boost::beast::string_view name,
                     boost::beast::string_view value, error_code& ec) override {
    if (m_req.headers.size() >= m_maxLines) {
      m_tooMany = true;
      ec = bhttp::error::header_limit;
      return;
    }
    m_req.headers.emplace_back(std::string(name.data(), name.size()),
                               std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    // The length is within the body limit here: the parser refuses a larger one first.
    if (length) m_req.body.reserve(static_cast<size_t>(*length));
  }
  size_t on_body_impl(boost::beast::string_view body, error_code&) override {
    m_req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                            error_code&) override {
    m_req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request& m_req;
  size_t m_maxLines;
  bool m_tooMany = false;
};

std::string AddressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

// The listening socket, made here rather than by a library so that it never shares its
// port: no SO_REUSEPORT, which would let a second server (or the other listener) bind
// the same address and have the kernel split the connections between them.
int BindSocket(const ListenerSettings& s, std::string& error) {
  const std::string where = "адрес " + s.Listen + " (" + s.Name + ")";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(s.Port);
  if (const int rc = getaddrinfo(s.Host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = "не удаётся слушать " + where + ": адрес не распознан (" + gai_strerror(rc) + ")";
    return -1;
  }
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "не удаётся слушать " + where + ": " + std::strerror(errno);
    freeaddrinfo(found);
    return -1;
  }
  // Lets a restarted server bind while old connections linger in TIME_WAIT; on Linux it
  // never lets two sockets listen on one address.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int bound = ::bind(fd, found->ai_addr, found->ai_addrlen);
  const int bindErrno = errno;
  freeaddrinfo(found);
  if (bound != 0 || ::listen(fd, 1024) != 0) {
    const int e = bound != 0 ? bindErrno : errno;
    if (e == EADDRINUSE)
      error = where + " уже занят: его слушает другая программа (возможно, другой "
              "mtrkorvane-server или второй слушатель этого); выберите другой порт";
    else if (e == EACCES)
      error = "нет прав слушать " + where + ": порт ниже 1024 требует прав root или "
              "CAP_NET_BIND_SERVICE";
    else if (e == EADDRNOTAVAIL)
      error = "не удаётся слушать " + where + ": такого адреса нет у этой машины";
    else
      error = "не удаётся слушать " + where + ": " + std::strerror(e);
    ::close(fd);
    return -1;
  }
  return fd;
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

struct Listener::Impl {
  ListenerSettings Settings;
  HeadCheck Check;
  Handler Handle;
  asio::io_context Io{1};
  tcp::acceptor Acceptor{Io};
  asio::steady_timer AcceptPause{Io};
  std::unique_ptr<WorkerPool> Pool;
  std::thread Loop;
  int Port = 0;
  bool Stopped = false;
  // Open connections per peer address and in all, touched only on the loop's thread.
  std::unordered_map<std::string, size_t> PerAddress;
  size_t Open = 0;
  std::vector<char> ReadBuffer = std::vector<char>(64 * 1024);

  void Accept();
  void Release(const std::string& address, bool limited);
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Listener::Impl& owner, tcp::socket socket, std::string address, bool limited)
      : m_owner(owner),
        m_socket(std::move(socket)),
        m_timer(owner.Io),
        m_address(std::move(address)),
        m_limited(limited),
        m_parser(m_req, owner.Settings.Limit.MaxHeaderLines) {
    m_parser.header_limit(static_cast<std::uint32_t>(owner.Settings.Limit.MaxHeadBytes));
    m_parser.body_limit(owner.Settings.Limit.MaxBodyBytes);
    m_parser.eager(false);  // stop after the head: it is looked at before the body
  }

  void Start() {
    error_code ec;
    const tcp::endpoint peer = m_socket.remote_endpoint(ec);
    m_req.remote_addr = m_address;
    m_req.remote_port = ec ? 0 : peer.port();
    m_socket.set_option(tcp::no_delay(true), ec);
    m_socket.non_blocking(true, ec);
    Arm(m_owner.Settings.Limit.HeadDeadline);
    Read();
  }

 private:
  enum class Phase { Head, Body, Working, Writing, Lingering, Closed };

  void Arm(std::chrono::milliseconds after) {
    m_timer.expires_after(after);
    m_timer.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->Expired();
    });
  }

  void Expired() {
    switch (m_phase) {
      case Phase::Head:
      case Phase::Body:
        Refuse(408, "the request came too slowly");
        break;
      case Phase::Working:
        break;  // a worker has it; its answer comes
      case Phase::Writing:
      case Phase::Lingering:
        Close();
        break;
      case Phase::Closed:
        break;
    }
  }

  // Waits until the socket has data, then reads it into the loop's one buffer: an idle
  // connection holds no read buffer of its own.
  void Read() {
    m_socket.async_wait(tcp::socket::wait_read,
                        [self = shared_from_this()](const error_code& ec) { self->Readable(ec); });
  }

  void Readable(const error_code& ec) {
    if (m_phase == Phase::Closed || m_phase == Phase::Working || m_phase == Phase::Writing)
      return;  // a wait cancelled by the answer
    if (ec) return Close();
    error_code readError;
    std::vector<char>& buffer = m_owner.ReadBuffer;
    const size_t n = m_socket.read_some(asio::buffer(buffer), readError);
    if (readError == asio::error::would_block || readError == asio::error::try_again)
      return Read();
    if (readError) return Close();  // the client left
    if (m_phase == Phase::Lingering) return Read();  // dropped: the answer is out
    m_in.append(buffer.data(), n);
    Parse();
  }

  void Parse() {
    for (;;) {
      if (m_parser.is_done()) return Dispatch();
      if (m_used == m_in.size()) {
        m_in.clear();
        m_used = 0;
        return Read();
      }
      error_code ec;
      const size_t n = m_parser.put(asio::buffer(m_in.data() + m_used, m_in.size() - m_used), ec);
      m_used += n;
      if (ec == bhttp::error::need_more) {
        m_in.erase(0, m_used);
        m_used = 0;
        return Read();
      }
      if (ec) return Failed(ec);
      if (m_phase == Phase::Head && m_parser.is_header_done() && !HeadRead()) return;
      if (n == 0 && !m_parser.is_done()) return Read();
    }
  }

  void Failed(const error_code& ec) {
    if (ec == bhttp::error::header_limit)
      Refuse(431, m_parser.TooManyLines() ? "too many header lines" : "the request head is too large");
    else if (ec == bhttp::error::body_limit)
      Refuse(413, "request too large");
    else
      Refuse(400, "malformed request");
  }

  // The head is complete: false when it was answered already.
  bool HeadRead() {
    m_phase = Phase::Body;
    if (m_req.get_header_value_count("Transfer-Encoding") > 0 && !m_parser.chunked()) {
      Refuse(501, "only the chunked transfer coding is understood");
      return false;
    }
    const size_t q = m_req.target.find('?');
    m_req.path = DecodeUrl(m_req.target.substr(0, q), false);
    if (q != std::string::npos) ParseQuery(m_req.target.substr(q + 1), m_req.params);
    if (m_owner.Check) {
      Response res;
      bool answered = false;
      try {
        answered = m_owner.Check(m_req, res);
      } catch (...) {
        res = Response{};
        res.status = 500;
        answered = true;
      }
      if (answered) {
        Send(std::move(res));
        return false;
      }
    }
    if (!m_parser.is_done()) {
      // The client waits for this before it sends a body it announced with Expect.
      if (SameName(m_req.get_header_value("Expect"), "100-continue")) {
        error_code ignored;
        m_socket.send(asio::buffer(kContinue.data(), kContinue.size()), 0, ignored);
      }
      Arm(m_owner.Settings.Limit.BodyDeadline);
    }
    m_parser.eager(true);
    return true;
  }

  void Dispatch() {
    m_phase = Phase::Working;
    m_timer.cancel();
    if (m_owner.Settings.FormParams &&
        m_req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
      ParseQuery(m_req.body, m_req.params);
    m_owner.Pool->Submit([self = shared_from_this()] {
      Response res;
      try {
        self->m_owner.Handle(self->m_req, res);
      } catch (...) {
        res = Response{};
        res.status = 500;
        res.set_content("internal error\r\n", "text/plain; charset=utf-8");
      }
      asio::post(self->m_owner.Io,
                  [self, res = std::move(res)]() mutable { self->Answer(std::move(res)); });
    });
  }

  // A worker's answer, back on the loop: sent now, or after its delay on a timer.
  void Answer(Response res) {
    if (m_phase == Phase::Closed) return;
    if (res.delay.count() <= 0) return Send(std::move(res));
    m_held = std::move(res);
    m_timer.expires_after(m_held.delay);
    m_timer.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->Send(std::move(self->m_held));
    });
  }

  void Refuse(int status, const std::string& text) {
    Response res;
    res.status = status;
    if (status == 429 || status == 503) res.set_header("Retry-After", "10");
    res.set_content(text + "\r\n", "text/plain; charset=utf-8");
    Send(std::move(res));
  }

  void Send(Response res) {
    if (m_phase == Phase::Closed || m_phase == Phase::Writing || m_phase == Phase::Lingering) return;
    m_phase = Phase::Writing;
    error_code ignored;
    m_socket.cancel(ignored);  // a read still waiting ends (its handler sees the phase)
    std::string& out = m_out;
    out = "HTTP/1.1 " + std::to_string(res.status) + " " + StatusText(res.status) + "\r\n";
    const auto line = [&out](const std::string& name, const std::string& value) {
      out += name;
      out += ": ";
      out += value;
      out += "\r\n";
    };
    for (const auto& [name, value] : res.headers)
      if (!SameName(name, "Content-Length") && !SameName(name, "Connection") &&
          !SameName(name, "Transfer-Encoding"))
        line(name, value);
    for (const auto& [name, value] : m_owner.Settings.CommonHeaders)
      if (!res.has_header(name)) line(name, value);
    line("Content-Length", std::to_string(res.body.size()));
    line("Connection", "close");
    out += "\r\n";
    if (m_req.method != "HEAD") out += res.body;
    Arm(m_owner.Settings.Limit.WriteDeadline);
    asio::async_write(m_socket, asio::buffer(m_out),
                      [self = shared_from_this()](const error_code& ec, size_t) {
                        self->Written(ec);
                      });
  }

  // The answer is out: the sending side is closed and what the client still sends is
  // read and dropped until it closes too, so that an early answer (413 before a large
  // body) is not lost to a reset of a connection closed with data still unread.
  void Written(const error_code& ec) {
    if (m_phase == Phase::Closed) return;
    if (ec) return Close();
    m_phase = Phase::Lingering;
    error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    Arm(std::chrono::milliseconds(2000));
    Read();
  }

  void Close() {
    if (m_phase == Phase::Closed) return;
    m_phase = Phase::Closed;
    error_code ignored;
    m_timer.cancel();
    m_socket.close(ignored);
    m_owner.Release(m_address, m_limited);
  }

  Listener::Impl& m_owner;
  tcp::socket m_socket;
  asio::steady_timer m_timer;
  std::string m_address;
  bool m_limited;
  Request m_req;
  RequestParser m_parser;
  Phase m_phase = Phase::Head;
  std::string m_in;
  size_t m_used = 0;
  std::string m_out;
  Response m_held;
};

// A refusal written at once to a connection that is not taken at all.
void RefuseAtAccept(tcp::socket& socket, int status) {
  const std::string text = status == 429 ? "too many connections from this address\r\n"
                                         : "too many connections\r\n";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                             "\r\nRetry-After: 10\r\nContent-Type: text/plain; charset=utf-8"
                             "\r\nContent-Length: " + std::to_string(text.size()) +
                             "\r\nConnection: close\r\n\r\n" + text;
  ::send(socket.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

void Listener::Impl::Accept() {
  Acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (Stopped) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors or memory for a moment: try again shortly instead of spinning.
      AcceptPause.expires_after(std::chrono::milliseconds(50));
      AcceptPause.async_wait([this](const error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (peerError) {
      Accept();
      return;
    }
    std::string address = AddressText(peer.address());
    const bool limited = !(Settings.Unlimited && Settings.Unlimited(address));
    if (Open >= Settings.Limit.Connections) {
      RefuseAtAccept(socket, 503);
    } else if (limited && PerAddress[address] >= Settings.Limit.ConnectionsPerAddress) {
      RefuseAtAccept(socket, 429);
    } else {
      ++Open;
      if (limited) ++PerAddress[address];
      std::make_shared<Connection>(*this, std::move(socket), std::move(address), limited)->Start();
    }
    Accept();
  });
}

void Listener::Impl::Release(const std::string& address, bool limited) {
  --Open;
  if (!limited) return;
  auto it = PerAddress.find(address);
  if (it != PerAddress.end() && --it->second == 0) PerAddress.erase(it);
}

Listener::Listener(ListenerSettings settings, HeadCheck check, Handler handler)
    : m(std::make_unique<Impl>()) {
  m->Settings = std::move(settings);
  m->Check = std::move(check);
  m->Handle = std::move(handler);
}

Listener::~Listener() { Stop(); }

int Listener::Port() const { return m->Port; }

bool Listener::Start(std::string& error) {
  const int fd = BindSocket(m->Settings, error);
  if (fd < 0) return false;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  const bool v6 = bound.ss_family == AF_INET6;
  m->Port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  error_code ec;
  m->Acceptor.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    error = "не удаётся слушать адрес " + m->Settings.Listen + " (" + m->Settings.Name +
            "): " + ec.message();
    return false;
  }
  m->Pool = std::make_unique<WorkerPool>(m->Settings.Workers);
  m->Accept();
  m->Loop = std::thread([impl = m.get()] { impl->Io.run(); });
  return true;
}

void Listener::Stop() {
  if (!m->Loop.joinable()) return;
  asio::post(m->Io, [impl = m.get()] {
    impl->Stopped = true;
    error_code ignored;
    impl->Acceptor.close(ignored);
    impl->AcceptPause.cancel();
  });
  // The workers finish what they hold; their answers are posted to the loop, which
  // still runs and sends them.
  m->Pool->Stop();
  asio::post(m->Io, [impl = m.get()] {
    // Give the answers just posted a moment to leave, then end the loop.
    auto* grace = new asio::steady_timer(impl->Io, std::chrono::milliseconds(200));
    grace->async_wait([impl, grace](const error_code&) {
      delete grace;
      impl->Io.stop();
    });
  });
  m->Loop.join();
}

}  // namespace Server::Http
