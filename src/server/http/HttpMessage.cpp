/*
 * Implements the lookups on requests and responses, the ASCII case-folding of header names, and
 * the decoding that fills a request's params. Header lookups scan the field vector in order
 * through SameName, while params rely on the multimap, so repeated entries keep their order and
 * are picked by position.
 */
#include "server/http/HttpMessage.h"

namespace Server::Http {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool Request::has_header(const std::string& name) const {
  return get_header_value_count(name) > 0;
}

// The postfix id-- counts down only on matching lines: for id 1, the first match sees 1 and leaves
// 0, and the second match sees 0 and returns.
std::string Request::get_header_value(const std::string& name, size_t id) const {
  for (const auto& [key, value] : headers)
    if (SameName(key, name) && id-- == 0) return value;
  return {};
}

size_t Request::get_header_value_count(const std::string& name) const {
  size_t count = 0;
  for (const auto& field : headers) count += SameName(field.first, name);
  return count;
}

bool Request::has_param(const std::string& name) const { return params.count(name) > 0; }

std::string Request::get_param_value(const std::string& name, size_t id) const {
  auto [it, end] = params.equal_range(name);
  for (; it != end; ++it)
    if (id-- == 0) return it->second;
  return {};
}

void Response::set_header(const std::string& name, const std::string& value) {
  // A name holding a colon, CR, LF or NUL, or a value holding CR, LF or NUL, adds nothing; the
  // explicit lengths make the NUL part of each set.
  if (name.find_first_of(std::string("\r\n:\0", 4)) != std::string::npos ||
      value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return;
  headers.emplace_back(name, value);
}

bool Response::has_header(const std::string& name) const {
  for (const auto& field : headers)
    if (SameName(field.first, name)) return true;
  return false;
}

std::string Response::get_header_value(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) return value;
  return {};
}

void Response::set_content(std::string content, const std::string& contentType) {
  body = std::move(content);
  // Earlier Content-Type lines are erased first, so only one remains; if contentType itself holds
  // a line break, set_header drops it and none remains.
  for (auto it = headers.begin(); it != headers.end();)
    it = SameName(it->first, "Content-Type") ? headers.erase(it) : it + 1;
  set_header("Content-Type", contentType);
}

std::string DecodeUrl(const std::string& text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A percent sign needs two hex digits after it: "%41" becomes "A", while "%zz" or a "%4" at
    // the end is copied literally.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plusIsSpace && c == '+' ? ' ' : c;
  }
  return out;
}

void ParseQuery(const std::string& text, std::multimap<std::string, std::string>& params) {
  size_t at = 0;
  // The <= lets the piece after the last ampersand be read. Empty pieces, as in "a&&b", are
  // skipped, and a name without '=' gets an empty value. Only the first '=' splits, so "a=1=2"
  // gives a the value "1=2".
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      if (eq == std::string::npos)
        params.emplace(DecodeUrl(pair, true), "");
      else
        params.emplace(DecodeUrl(pair.substr(0, eq), true), DecodeUrl(pair.substr(eq + 1), true));
    }
    at = end + 1;
  }
}

}  // namespace Server::Http
