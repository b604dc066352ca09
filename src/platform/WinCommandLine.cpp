/*
 * Quotes arguments so that Windows command-line splitting gives each one back unchanged, and joins
 * them after the program with single spaces.
 */
#include "platform/WinCommandLine.h"

namespace Platform {

std::string QuoteWindowsArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Example: a\"b gives "a\\\"b": the one backslash becomes two, and a third escapes the
      // quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote would escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = QuoteWindowsArgument(program);
  for (const auto& a : args) {
    line += ' ';
    line += QuoteWindowsArgument(a);
  }
  return line;
}

}  // namespace Platform
