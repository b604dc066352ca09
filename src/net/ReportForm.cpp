// The report server's reading of a posted report form. Kept apart from the sending side,
// which needs the desktop program's run options.
#include <optional>
#include <string>
#include <string_view>

#include "net/ProblemReport.h"

namespace Net {

namespace {

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// A form value decoded: "+" is a blank, "%" takes exactly two hexadecimal digits of
// either case. Nothing for a malformed escape.
std::optional<std::string> DecodeFormValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char ch = value[i];
    if (ch == '+') {
      out += ' ';
    } else if (ch == '%') {
      if (i + 2 >= value.size()) return std::nullopt;
      const int high = HexValue(value[i + 1]);
      const int low = HexValue(value[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::optional<ReportForm> DecodeReportForm(std::string_view body) {
  try {
    std::optional<std::string> host, text;
    size_t start = 0;
    for (;;) {
      const size_t end = body.find('&', start);
      const std::string_view field =
          body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      const size_t equals = field.find('=');
      if (equals == std::string_view::npos) return std::nullopt;
      const std::string_view name = field.substr(0, equals);
      std::optional<std::string>* slot = name == "host" ? &host : name == "text" ? &text : nullptr;
      if (!slot || *slot) return std::nullopt;  // another field, or one given twice
      *slot = DecodeFormValue(field.substr(equals + 1));
      if (!*slot) return std::nullopt;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    if (!host || !text) return std::nullopt;
    return ReportForm{std::move(*host), std::move(*text)};
  } catch (...) {
    // Only allocation can fail.
    return std::nullopt;
  }
}

}  // namespace Net
