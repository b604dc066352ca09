#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Net {

extern const char* const BrowserUserAgent;

// GET with a 60 s time-out: the reply text (lines joined with CR LF after each) for a
// 200 reply that does not contain "404 Not Found", else "Error".
std::string HttpGetText(const std::string& url);

// HEAD with a 10 s time-out: true when any reply arrived.
bool IsUrlReachable(const std::string& url);

struct HttpReply {
  int Status = 500;  // 500 when the exchange failed before a status line
  std::string Body;  // raw bytes; empty on a failed exchange
  bool Completed = false;
};

// GET with the given whole-exchange time-out (connecting included); a body longer than
// maxBodyBytes fails the exchange.
HttpReply HttpGetReply(const std::string& url, long timeoutMs, size_t maxBodyBytes);

// Form POST ("application/x-www-form-urlencoded") with a 10 s time-out.
// extraHeader is one header line such as "X-Api-Key: ..." or empty.
HttpReply HttpPostForm(const std::string& url, const std::string& body,
                       const std::string& extraHeader = {});

// The characters after the last '/', or empty when there is none or it ends the URL.
std::string FileNameFromUrl(const std::string& url);

// The -1 or the Content-Length value of one header line.
int32_t ParseContentLength(const std::string& headerLine);

// Percent-encodes the bytes of the two reserved sets (upper-case hex).
std::string EncodeURLElement(const std::string& value);

}  // namespace Net
