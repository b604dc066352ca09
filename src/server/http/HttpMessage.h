#pragma once
// One request as the listener hands it to a handler (complete: head and body read), and
// the handler's response. Member names follow the HTTP library the handlers were first
// written for, so that handlers read the same on either.
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Server::Http {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive ASCII comparison of header names.
bool SameName(const std::string& a, const std::string& b);

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded, without the query
  int version = 11;    // 10 or 11
  Fields headers;      // in the order received, every line
  // The query's parameters, and for a form post (when the listener is told to read
  // forms) the body's too, decoded.
  std::multimap<std::string, std::string> params;
  std::string body;
  std::string remote_addr;  // the peer; IPv4-mapped IPv6 written as IPv4
  int remote_port = 0;

  bool has_header(const std::string& name) const;
  // The id-th line of the header (0: the first); empty when absent.
  std::string get_header_value(const std::string& name, size_t id = 0) const;
  size_t get_header_value_count(const std::string& name) const;
  bool has_param(const std::string& name) const;
  std::string get_param_value(const std::string& name, size_t id = 0) const;
};

struct Response {
  int status = 200;
  Fields headers;
  std::string body;
  // Held this long before it is sent, without holding a worker (the connection waits
  // on a timer of the event loop).
  std::chrono::milliseconds delay{0};

  // Adds a header line (a second Set-Cookie is a second line). A value with a line
  // break or a NUL is dropped: it would split the header.
  void set_header(const std::string& name, const std::string& value);
  bool has_header(const std::string& name) const;
  std::string get_header_value(const std::string& name) const;
  void set_content(std::string content, const std::string& contentType);
};

// Percent-decoding; with plusIsSpace a "+" becomes a blank (form and query values).
std::string DecodeUrl(const std::string& text, bool plusIsSpace);
// "a=1&b=2" into params, each name and value decoded.
void ParseQuery(const std::string& text, std::multimap<std::string, std::string>& params);

}  // namespace Server::Http
