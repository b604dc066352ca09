/*
 * Runs shell commands and quotes text for them, so callers can build command lines from any path.
 */
#include "support/Shell.h"

#include <cstdio>

namespace TestSupport {

ShellOutput RunShell(const std::string& command) {
  ShellOutput r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.text.append(buffer, n);
  r.status = pclose(p);
  return r;
}

std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  // Each ' becomes '\'' (close, escaped quote, reopen): it's gives 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace TestSupport
