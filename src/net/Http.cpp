/*
 * Thin wrappers over Detail::Perform that give the rest of the program its HTTP exchanges: a text
 * GET, a reachability HEAD, a bounded GET and a form POST, plus small URL and header helpers. Each
 * wrapper fills a Detail::Request with its own method and time-out, runs it, and turns the Outcome
 * either into text with "Error" as the failure value or into an HttpReply through ReplyOf. Every
 * wrapper catches all exceptions, so callers only ever see these failure values.
 */
#include "net/Http.h"

#include <limits>

#include "base/Text.h"
#include "net/HttpClient.h"

namespace Net {

// Sent as the User-Agent whenever a request keeps browserUserAgent set, which is its default.
const char* const BrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.77 Safari/537.36";

namespace {
// Whole-exchange limits in milliseconds; HttpGetReply takes its limit from the caller instead.
constexpr long kGetTimeoutMs = 60000;
constexpr long kHeadTimeoutMs = 10000;
constexpr long kPostTimeoutMs = 10000;
}  // namespace

std::string HttpGetText(const std::string& url) {
  try {
    Detail::Request request;
    request.method = Detail::Method::Get;
    request.timeoutMs = kGetTimeoutMs;
    const Detail::Outcome outcome = Detail::Perform(url, request);
    // Callers test for the literal "Error", so a failed exchange, a non-200 status and a thrown
    // exception all look the same.
    if (!outcome.completed || outcome.status != 200) return "Error";
    // Splitting and joining again gives every line a CR LF ending, whatever line ends the server
    // used.
    std::string text = Base::JoinCrLf(Base::SplitLines(outcome.body));
    // A body that merely contains this text counts as a failure even under a 200 status.
    if (text.find("404 Not Found") != std::string::npos) return "Error";
    return text;
  } catch (...) {
    return "Error";
  }
}

namespace {

// A failed exchange leaves the reply empty, not completed.
HttpReply ReplyOf(Detail::Outcome outcome) {
  HttpReply reply;
  // Status keeps its default of 500 and Body stays empty unless the exchange completed.
  if (outcome.completed) {
    reply.Completed = true;
    reply.Status = static_cast<int>(outcome.status);
    reply.Body = std::move(outcome.body);
  }
  return reply;
}

}  // namespace

bool IsUrlReachable(const std::string& url) {
  try {
    Detail::Request request;
    request.method = Detail::Method::Head;
    request.timeoutMs = kHeadTimeoutMs;
    // Any status counts, so a 404 or 500 reply still means reachable.
    return Detail::Perform(url, request).completed;
  } catch (...) {
    return false;
  }
}

HttpReply HttpGetReply(const std::string& url, long timeoutMs, size_t maxBodyBytes) {
  try {
    Detail::Request request;
    request.method = Detail::Method::Get;
    request.timeoutMs = timeoutMs;
    request.maxBodyBytes = maxBodyBytes;
    return ReplyOf(Detail::Perform(url, request));
  } catch (...) {
    return HttpReply{};
  }
}

HttpReply HttpPostForm(const std::string& url, const std::string& body,
                       const std::string& extraHeader) {
  try {
    Detail::Request request;
    request.method = Detail::Method::Post;
    request.timeoutMs = kPostTimeoutMs;
    request.postBody = body;
    request.contentType = "application/x-www-form-urlencoded";
    request.extraHeader = extraHeader;
    return ReplyOf(Detail::Perform(url, request));
  } catch (...) {
    return HttpReply{};
  }
}

std::string FileNameFromUrl(const std::string& url) {
  const auto slash = url.rfind('/');
  if (slash == std::string::npos) return {};
  return url.substr(slash + 1);
}

int32_t ParseContentLength(const std::string& headerLine) {
  // The name is matched case-sensitively, and the line may hold only one colon: "X:
  // Content-Length: 5" gives -1.
  if (headerLine.find("Content-Length:") == std::string::npos) return -1;
  const auto colon = headerLine.find(':');
  if (headerLine.find(':', colon + 1) != std::string::npos) return -1;
  const std::string value = Base::Trim(std::string_view(headerLine).substr(colon + 1));
  // Only a plain whole number counts; anything else leaves the length unknown.
  if (value.empty()) return -1;
  int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    // Checked after each digit, so "2147483648" gives -1 rather than a wrapped value.
    if (n > std::numeric_limits<int32_t>::max()) return -1;
  }
  return static_cast<int32_t>(n);
}

std::string EncodeURLElement(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kEscaped = "\"%<>[\\]^`{|}#&+/:;=?@";
  std::string out;
  // Worst case: every byte becomes three characters.
  out.reserve(value.size() * 3);
  for (char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    // Controls, space, DEL, every byte from 0x80 and the listed punctuation are escaped, so "a
    // b&c" becomes "a%20b%26c".
    if (b <= 0x20 || b >= 0x7F || kEscaped.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace Net
