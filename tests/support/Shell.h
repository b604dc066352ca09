#pragma once
#include <string>

namespace TestSupport {

struct ShellOutput {
  int status = -1;   // as pclose reports it; 0 for success
  std::string text;  // standard output
};

// Runs command through /bin/sh and collects its standard output.
ShellOutput RunShell(const std::string& command);

// The text as one single-quoted shell word.
std::string ShellQuote(const std::string& text);

}  // namespace TestSupport
