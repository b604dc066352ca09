#pragma once
#include <string>

namespace Ui {

struct ResultFileOutcome {
  bool Written = false;
  std::string Path;  // the file's full name, also when it could not be written
};

// "MTR-Result-" + stamp + ".txt" in dataDir: the plain text of logText, every line
// followed by CR LF, UTF-8 without a byte-order mark. Written to a temporary name and
// then named, so the file is there whole or not at all. An existing file is never
// replaced (another copy of the program in the same folder may have written it in the
// same second): the file then takes "MTR-Result-" + stamp + "-2.txt", "-3", and so on,
// which the start-up still archives by their day.
ResultFileOutcome WriteResultFile(const std::string& dataDir, const std::string& stamp,
                                  const std::string& logText);

}  // namespace Ui
