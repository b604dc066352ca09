/*
 * Hides a reporter inside a report text. Each given address is replaced by its masked form, and
 * the machine name by a fixed word. A match counts only when no neighbouring character could
 * continue an address or a name.
 */
#include "server/store/Reporter.h"

#include <algorithm>

#include "base/Text.h"

namespace Server {

namespace {

bool IsAddressChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == ':' || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-' || c == '_';
}

void ReplaceWhole(std::string& text, const std::string& word, const std::string& by,
                  bool (*partOf)(char)) {
  if (word.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(word, pos)) != std::string::npos) {
    const size_t end = pos + word.size();
    const bool whole =
        (pos == 0 || !partOf(text[pos - 1])) && (end >= text.size() || !partOf(text[end]));
    if (whole) {
      text.replace(pos, word.size(), by);
      // Searching resumes after the replacement, so a replacement that contains the word is never
      // matched again.
      pos += by.size();
    } else {
      pos = end;
    }
  }
}

}  // namespace

std::string HiddenAddress(const std::string& address) {
  const size_t dot = address.rfind('.');
  if (address.find(':') == std::string::npos && dot != std::string::npos &&
      std::count(address.begin(), address.end(), '.') == 3)
    return address.substr(0, dot) + ".x";
  return "скрыто";
}

std::string HideReporter(std::string text, const std::vector<std::string>& addresses,
                         const std::string& sourceName) {
  for (const std::string& address : addresses)
    if (address.size() >= 3) ReplaceWhole(text, address, HiddenAddress(address), IsAddressChar);
  // A name of one or two characters would hide too much of the rest.
  const std::string name = Base::Trim(sourceName);
  if (name.size() >= 3) ReplaceWhole(text, name, "скрыто", IsNameChar);
  return text;
}

}  // namespace Server
