#pragma once
// The one way in for JSON that comes from outside the program: replies of the
// network services, cache files written from them, mtr's report. A document is
// refused before the parser builds anything when it is larger than a real one could
// be or nested deeper than any real one is. Deep nesting would otherwise cost a stack
// frame per level wherever the tree is walked or written back (a few hundred
// kilobytes of brackets can overflow the stack), and indenting it writes a file that
// grows with the square of its depth.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace Base {

// Real replies and reports are a few kilobytes and never pass ten levels.
inline constexpr size_t kMaxOutsideJsonBytes = 1u << 20;
inline constexpr int kMaxOutsideJsonDepth = 32;

// Whether no array or object of the text opens deeper than maxDepth levels. Brackets
// inside strings do not count. Any text that a JSON parser accepts is scanned exactly;
// for other text the answer does not matter, since the parser refuses it anyway.
bool JsonNestingWithin(std::string_view text, int maxDepth);

// The parsed document, or a discarded value when the text is too large, too deeply
// nested or not one JSON document (text before or after it included). Never throws
// for bad input.
template <class JsonT>
JsonT ParseOutsideJson(std::string_view text);

extern template nlohmann::json ParseOutsideJson<nlohmann::json>(std::string_view);
extern template nlohmann::ordered_json ParseOutsideJson<nlohmann::ordered_json>(std::string_view);

}  // namespace Base
