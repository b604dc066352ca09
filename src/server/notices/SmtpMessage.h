#pragma once
// Pieces of an Internet message that libcurl leaves to its caller.
#include <ctime>
#include <string>
#include <string_view>

namespace Server::Mail {

// "Tue, 15 Dec 2026 20:31:05 +0000" (English names whatever the locale).
std::string DateHeader(std::time_t when);

// The text as RFC 2047 encoded words ("=?UTF-8?B?...?="), each under 76 characters
// and holding whole characters, folded onto continuation lines.
std::string EncodedWords(std::string_view utf8);

// A bare address "local@domain" that is safe in a header and an SMTP command: one
// "@" with text on both sides, no blank, control character, quote, bracket or comma.
bool IsPlainAddress(std::string_view address);

}  // namespace Server::Mail
