// Console lines as the view reads them: one tokenizer over the lines in order (tags
// left open stay open), each line also on its own, and the plain text of the page.
#include "FuzzSupport.h"
#include "console/ConsoleLog.h"
#include "console/ConsoleMarkup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = Fuzz::Text(data, size);
  Console::MarkupTokenizer tokenizer;
  for (const std::string& line : Fuzz::SplitAt(text, "\n")) {
    tokenizer.Line(line);
    Console::ParseMarkupLine(line);
  }
  Console::MarkupToPlainText(text);
  return 0;
}
