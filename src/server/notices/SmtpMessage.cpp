/*
 * Builds the header pieces that libcurl leaves to its caller: an RFC 5322 date in UTC, RFC 2047
 * base64 encoded words cut on character boundaries, and a strict check of a bare address. Base64
 * is the private helper that EncodedWords encodes each chunk with.
 */
#include "server/notices/SmtpMessage.h"

#include <algorithm>

#include "base/Text.h"

namespace Server::Mail {

namespace {

// Standard alphabet with "=" padding. Full triples go through the loop; one or two leftover bytes
// get two or one "=". Example: "Ma" (0x4D 0x61) gives "TWE=".
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    const bool two = i + 1 < bytes.size();
    if (two) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

// The fixed English tables keep the locale out of the header. The % 7 and % 12 keep the indices
// inside the tables.
std::string DateHeader(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&when, &tm);
  return Base::Format("%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7], tm.tm_mday,
                      kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Example: 50 Cyrillic letters (100 bytes). The first cut at 45 lands on a continuation byte and
// steps back to 44, so the first word holds 22 letters (60 base64 characters). Empty input still
// gives one empty word.
std::string EncodedWords(std::string_view utf8) {
  // 45 bytes become 60 base64 characters: with "=?UTF-8?B?" and "?=" a word of 72.
  constexpr size_t kChunk = 45;
  std::string out;
  size_t start = 0;
  do {
    size_t end = std::min(utf8.size(), start + kChunk);
    while (end < utf8.size() && end > start &&
           (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
      --end;
    if (end == start) end = std::min(utf8.size(), start + kChunk);  // not UTF-8: cut anywhere
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(utf8.substr(start, end - start)) + "?=";
    start = end;
  } while (start < utf8.size());
  return out;
}

// Accepts bytes of 0x80 and above, so UTF-8 passes. CR, LF and the blank fall under the <= 0x20
// test. Example: "a@b" passes, while "a b@c" and "a@b@c" fail.
bool IsPlainAddress(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string_view::npos)
    return false;
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F) return false;
    if (std::string_view("<>()[]\\,;:\"").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace Server::Mail
