#pragma once
// A listener that reads requests in an event loop (epoll, through Asio) and hands only a
// complete request to a worker, as nginx and HAProxy do: a connection still sending its
// head or body holds no worker, only a socket and its few buffers. Each request has a
// deadline for its head and one for its body; the head is capped in bytes and in header
// lines before anything of it is kept; the body is capped in bytes whether its length
// is announced or it comes in chunks; one address may hold only so many connections.
// One request per connection: every answer closes it, so nothing sent after a request
// (a second request, the rest of a refused body) is ever read as a request.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/http/HttpMessage.h"

namespace Server::Http {

struct Limits {
  size_t MaxHeadBytes = 16 * 1024;  // request line and header lines together (431)
  size_t MaxHeaderLines = 100;      // (431)
  size_t MaxBodyBytes = 256 * 1024;  // (413)
  // From the connection's start to the end of its head, and from there to the end of
  // its body (408 when either passes).
  std::chrono::milliseconds HeadDeadline{10000};
  std::chrono::milliseconds BodyDeadline{20000};
  // For the answer to leave, and afterwards for the client to close its side.
  std::chrono::milliseconds WriteDeadline{10000};
  size_t ConnectionsPerAddress = 16;  // beyond: refused at once (429)
  size_t Connections = 4096;          // open at once, all addresses together (503)
};

struct ListenerSettings {
  std::string Name;    // in messages: "--listen", "--support-listen"
  std::string Listen;  // as the operator wrote it, in messages
  std::string Host;
  int Port = 0;  // 0: any free port
  size_t Workers = 4;
  Limits Limit;
  // Peers not held to ConnectionsPerAddress: the trusted proxies, whose connections
  // carry many players each. Empty: none.
  std::function<bool(const std::string& address)> Unlimited;
  // Decode a form post's body into the request's params as well.
  bool FormParams = false;
  // Sent with every answer, the listener's own refusals included.
  Fields CommonHeaders;
};

// Looks at a request once its head is read, on the event loop (it must not block):
// true when it answered in `res`, so that the body is never read.
using HeadCheck = std::function<bool(const Request& req, Response& res)>;
// Answers a complete request, on a worker.
using Handler = std::function<void(const Request& req, Response& res)>;

class Listener {
 public:
  Listener(ListenerSettings settings, HeadCheck check, Handler handler);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds (without sharing the port with anyone) and starts the loop and the workers;
  // false with a reason in Russian that names the address.
  bool Start(std::string& error);
  int Port() const;
  // Stops accepting, lets the workers finish and send what they answered, then closes.
  void Stop();

  struct Impl;  // the loop, its connections and the workers (HttpListener.cpp)

 private:
  std::unique_ptr<Impl> m;
};

// The reason phrase of a status.
const char* StatusText(int status);

}  // namespace Server::Http
