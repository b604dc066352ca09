#pragma once
#include <string>

namespace Ui {

struct ResultFileOutcome {
  bool Written = false;
  std::string Path;  // the file's full name, also when it could not be written
};

// "MTR-Result-" + stamp + ".txt" in dataDir: the plain text of logText, every line
// followed by CR LF, UTF-8 without a byte-order mark. Written to a temporary name and
// renamed, so the file is there whole or not at all; a file of the same name is replaced.
ResultFileOutcome WriteResultFile(const std::string& dataDir, const std::string& stamp,
                                  const std::string& logText);

}  // namespace Ui
