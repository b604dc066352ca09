#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Base {

// The part before the first occurrence of delimiter (case-sensitive); the whole text
// when it does not occur.
std::string TextBefore(std::string_view text, std::string_view delimiter);
// The part after the first occurrence of delimiter; empty when it does not occur.
std::string TextAfter(std::string_view text, std::string_view delimiter);

// Removes blanks and control characters (bytes <= 0x20) at both ends.
std::string Trim(std::string_view text);

// Four groups of decimal digits, each 0..255, separated by points and nothing else.
bool IsDottedIPv4(std::string_view text);

// ASCII letters lowered; other bytes unchanged.
std::string AsciiLower(std::string_view text);

// Splits at CR LF, LF or CR; a final break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// Every line followed by CR LF.
std::string JoinCrLf(const std::vector<std::string>& lines);

// The UTF-8 bytes of one Unicode scalar value, appended.
void AppendUtf8(std::string& out, char32_t cp);

// & < > " and ' as HTML character references, everything else as it is: outside text
// placed in HTML element content or a quoted attribute.
std::string EscapeHtml(std::string_view text);

// printf into a std::string (the C library's formatting; callers keep the C locale).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Base
