/*
 * Refuses outside JSON before parsing when it is too long or nested too deeply, using one pass
 * over the characters, then parses it with exceptions turned off so that bad text becomes a
 * discarded value. The template is instantiated here for the two nlohmann document types that the
 * header declares.
 */
#include "base/BoundedJson.h"

namespace Base {

bool JsonNestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // Example: "[[1]]" with maxDepth 1 fails at the second '['. A quote that follows a
        // backslash inside a string does not end the string, so brackets after it still count as
        // string text.
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // A stray closer never drives the count below zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

template <class JsonT>
JsonT ParseOutsideJson(std::string_view text) {
  if (text.size() > kMaxOutsideJsonBytes || !JsonNestingWithin(text, kMaxOutsideJsonDepth))
    return JsonT(JsonT::value_t::discarded);
  try {
    return JsonT::parse(text, nullptr, /*allow_exceptions=*/false);
  } catch (...) {
    // Only allocation can fail here; the document counts as unreadable.
    return JsonT(JsonT::value_t::discarded);
  }
}

template nlohmann::json ParseOutsideJson<nlohmann::json>(std::string_view);
template nlohmann::ordered_json ParseOutsideJson<nlohmann::ordered_json>(std::string_view);

}  // namespace Base
