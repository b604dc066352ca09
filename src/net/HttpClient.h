#pragma once
// The one place that drives libcurl. Every exchange uses a fresh easy handle with the
// program's fixed settings: HTTP/1.0, no proxy (whatever the environment says), no
// redirects followed, only http and https, certificates and host names verified
// against the system's CAs plus the optional extra CA file of the Services settings.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Net::Detail {

enum class Method { Get, Head, Post };

struct Request {
  Method method = Method::Get;
  // Whole-exchange time-out; with IdleTimeout the limit applies to connecting and to
  // any stretch without received data instead.
  long timeoutMs = 10000;
  bool idleTimeout = false;
  bool browserUserAgent = true;
  std::string postBody;
  std::string contentType;
  std::string extraHeader;  // one header line, or empty
  // A reply body longer than this fails the exchange.
  size_t maxBodyBytes = 8u << 20;
  // Each header line as received (CR LF included), status lines included.
  std::function<void(std::string_view line)> onHeaderLine;
  // Each block of the body with the status of the reply it belongs to; false fails
  // the exchange. Without it the body is collected into Outcome::body.
  std::function<bool(std::string_view block, long status)> onBody;
};

struct Outcome {
  bool completed = false;  // the exchange ran to its end
  long status = 500;       // 500 unless completed
  std::string body;        // empty unless completed (and no onBody given)
};

// Never throws.
Outcome Perform(const std::string& url, const Request& request);

// Sets libcurl up (its TLS library included), as the first exchange would; an exchange
// started meanwhile waits for it. For a thread that prepares the first request ahead of
// time.
void PrepareLibrary();

}  // namespace Net::Detail
