#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Console {

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A piece of one console line with a single look. A "<br>" in the line shows as "\n"
// in the run's text.
struct StyledRun {
  std::string Text;  // UTF-8, character references decoded
  std::optional<Rgb> Foreground;
  std::optional<Rgb> Background;
  bool Bold = false;
  bool Heading = false;
  bool Small = false;
  // The text is an emoji sequence (pictograph, or a character followed by the
  // emoji variation selector); the view picks a colour emoji font for it.
  bool Emoji = false;
  friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

// Turns console lines into styled runs. Only the console's own vocabulary is markup:
// the listed span tags, "<span>", "</span>", "<b>", "</b>", "<h3>", "</h3>", "<small>",
// "</small>" and "<br>" (ASCII case ignored), plus numeric character references
// "&#NNN;" and "&#xHH;". Every other "<" or "&" is the character it is.
//
// Tags left open at the end of a line stay open for the following lines, as they do
// on the console page, where all lines sit in one block: a server reply printed in
// red over several lines keeps its colour.
class MarkupTokenizer {
 public:
  std::vector<StyledRun> Line(std::string_view line);
  // Forgets the tags still open (the log was emptied).
  void Reset();

 private:
  struct SpanStyle {
    std::optional<Rgb> Foreground;
    std::optional<Rgb> Background;
  };
  std::vector<SpanStyle> m_spans;  // effective colours of every open span, innermost last
  int m_bold = 0;
  int m_heading = 0;
  int m_small = 0;
};

// The runs of one line read on its own, with no tags open before it.
std::vector<StyledRun> ParseMarkupLine(std::string_view line);

}  // namespace Console
