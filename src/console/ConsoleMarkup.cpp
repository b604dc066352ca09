/*
 * Turns lines of console markup into styled runs. A fixed set of tags changes the current look,
 * numeric character references become UTF-8, and the remaining text is cut into runs that share
 * one look and one emoji flag. MarkupTokenizer keeps the look between calls to Line in a span
 * stack and bold, heading and small counters, so a tag opened on one line styles the next until it
 * is closed or Reset is called. Line gathers text in a pending buffer and hands it to RunBuilder
 * whenever a tag is about to change the look.
 */
#include "console/ConsoleMarkup.h"

#include <array>

#include "base/Text.h"

namespace Console {

namespace {

enum class TagKind {
  SpanOpen,
  SpanClose,
  BoldOpen,
  BoldClose,
  HeadingOpen,
  HeadingClose,
  SmallOpen,
  SmallClose,
  Break
};

struct Tag {
  std::string_view Text;  // lower-case
  TagKind Kind;
  // Foreground and Background are set only for spans whose tag names a colour.
  std::optional<Rgb> Foreground;
  std::optional<Rgb> Background;
};

constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
constexpr Rgb kRed{0xFF, 0x00, 0x00};
constexpr Rgb kBlue{0x00, 0x00, 0xFF};

// Every text starts with '<' and none is a prefix of another, so TagAt finds at most one match.
// Lowering the input lets "<B>" match "<b>".
const std::array<Tag, 16> kTags = {{
    {"<span style=\"color:#269926;\">", TagKind::SpanOpen, Rgb{0x26, 0x99, 0x26}, std::nullopt},
    {"<span style=\"color:#ff0000;\">", TagKind::SpanOpen, kRed, std::nullopt},
    {"<span style=\"color:#67e667;\">", TagKind::SpanOpen, Rgb{0x67, 0xE6, 0x67}, std::nullopt},
    {"<span style=\"color:white; background:red;\">", TagKind::SpanOpen, kWhite, kRed},
    {"<span style=\"color:white; background:blue;\">", TagKind::SpanOpen, kWhite, kBlue},
    {"<span style=\"color:#000000;background:#ffcc66;\">", TagKind::SpanOpen, Rgb{0, 0, 0},
     Rgb{0xFF, 0xCC, 0x66}},
    {"<span style=\"color:#ffffff;background:#990000;\">", TagKind::SpanOpen, kWhite,
     Rgb{0x99, 0x00, 0x00}},
    {"<span>", TagKind::SpanOpen, std::nullopt, std::nullopt},
    {"</span>", TagKind::SpanClose, std::nullopt, std::nullopt},
    {"<b>", TagKind::BoldOpen, std::nullopt, std::nullopt},
    {"</b>", TagKind::BoldClose, std::nullopt, std::nullopt},
    {"<h3>", TagKind::HeadingOpen, std::nullopt, std::nullopt},
    {"</h3>", TagKind::HeadingClose, std::nullopt, std::nullopt},
    {"<small>", TagKind::SmallOpen, std::nullopt, std::nullopt},
    {"</small>", TagKind::SmallClose, std::nullopt, std::nullopt},
    {"<br>", TagKind::Break, std::nullopt, std::nullopt},
}};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const Tag* TagAt(std::string_view line, size_t pos) {
  for (const Tag& tag : kTags) {
    // Skips tags longer than the rest of the line; pos is below line.size(), so the difference
    // cannot wrap.
    if (line.size() - pos < tag.Text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < tag.Text.size() && same; ++i)
      same = LowerAscii(line[pos + i]) == tag.Text[i];
    if (same) return &tag;
  }
  return nullptr;
}

// "&#NNN;" or "&#xHH;" naming a Unicode scalar value other than U+0000. Returns the
// length of the reference, or 0 when the text at pos is not one.
size_t CharacterReferenceAt(std::string_view line, size_t pos, char32_t& cp) {
  size_t i = pos + 2;
  // The test on i comes first, so line[pos + 1] is read only when it exists.
  if (i > line.size() || line[pos] != '&' || line[pos + 1] != '#') return 0;
  bool hex = i < line.size() && (line[i] == 'x' || line[i] == 'X');
  if (hex) ++i;
  const size_t digitsStart = i;
  std::uint32_t value = 0;
  bool tooBig = false;
  for (; i < line.size(); ++i) {
    char c = line[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    if (!tooBig) {
      // Once the value passes 0x10FFFF it stops growing, so a long string of digits cannot
      // overflow. The digits are still consumed so that the end of the reference is found.
      value = value * (hex ? 16u : 10u) + digit;
      tooBig = value > 0x10FFFF;
    }
  }
  // Example: "&#x41;" reads 0x41 and returns 6. "&#65" without a ';', or "&#;", returns 0, and the
  // text stays as written.
  if (i == digitsStart || i >= line.size() || line[i] != ';' || tooBig) return 0;
  // Zero and the surrogate range are not scalar values, so such references stay as literal text.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return i + 1 - pos;
}

// Decodes one UTF-8 character; a malformed byte counts as one character of its own.
char32_t DecodeAt(std::string_view text, size_t pos, size_t& length) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  unsigned char b0 = byte(0);
  // The lead byte gives the length: 0xC3 has top bits 110, so two bytes. Continuation bytes, and
  // bytes 0xF8 and above, give 0.
  size_t n = b0 < 0x80           ? 1
             : (b0 >> 5) == 0x6  ? 2
             : (b0 >> 4) == 0xE  ? 3
             : (b0 >> 3) == 0x1E ? 4
                                 : 0;
  // A sequence cut off by the end of the text also counts as one bad byte.
  if (n == 0 || pos + n > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < n; ++k) {
    // Every following byte must have the form 10xxxxxx; otherwise only the lead byte is consumed,
    // and the next byte is decoded on its own.
    if ((byte(k) & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  length = n;
  return cp;
}

bool IsPictograph(char32_t cp) {
  return (cp >= 0x1F000 && cp <= 0x1FAFF) || cp == 0xFE0F || cp == 0x200D || cp == 0x20E3 ||
         (cp >= 0xE0020 && cp <= 0xE007F);
}

// Text and the emoji flag are left out: they are what a run collects, not part of its look.
bool SameLook(const StyledRun& a, const StyledRun& b) {
  return a.Foreground == b.Foreground && a.Background == b.Background && a.Bold == b.Bold &&
         a.Heading == b.Heading && a.Small == b.Small;
}

class RunBuilder {
 public:
  explicit RunBuilder(std::vector<StyledRun>& runs) : m_runs(runs) {}

  // Splits the text where it turns from plain characters to emoji and back.
  void Add(const std::string& text, const StyledRun& look) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t length = 0;
      char32_t cp = DecodeAt(text, pos, length);
      bool emoji = IsPictograph(cp);
      // A character followed by U+FE0F goes into the emoji run together with it.
      if (!emoji && pos + length < text.size()) {
        size_t nextLength = 0;
        emoji = DecodeAt(text, pos + length, nextLength) == 0xFE0F;
      }
      // The original bytes are appended, not the decoded value, so malformed bytes reach the run
      // unchanged.
      Put(std::string_view(text).substr(pos, length), look, emoji);
      pos += length;
    }
  }

 private:
  void Put(std::string_view piece, const StyledRun& look, bool emoji) {
    // A new run starts when the look or the emoji flag differs from the last run; otherwise the
    // piece joins that run.
    if (m_runs.empty() || !SameLook(m_runs.back(), look) || m_runs.back().Emoji != emoji) {
      StyledRun run = look;
      run.Emoji = emoji;
      // look is a whole StyledRun, so only its style is taken, not any text it carries.
      run.Text.clear();
      m_runs.push_back(std::move(run));
    }
    m_runs.back().Text += piece;
  }

  std::vector<StyledRun>& m_runs;
};

}  // namespace

std::vector<StyledRun> MarkupTokenizer::Line(std::string_view line) {
  std::vector<StyledRun> runs;
  RunBuilder builder(runs);
  std::string pending;

  // Reads the state at the moment of the call, so pending text must be flushed before a tag
  // changes that state.
  auto look = [&] {
    StyledRun run;
    if (!m_spans.empty()) {
      run.Foreground = m_spans.back().Foreground;
      run.Background = m_spans.back().Background;
    }
    run.Bold = m_bold > 0;
    run.Heading = m_heading > 0;
    run.Small = m_small > 0;
    return run;
  };
  auto flush = [&] {
    if (!pending.empty()) builder.Add(pending, look());
    pending.clear();
  };
  auto closeOne = [](int& depth) {
    if (depth > 0) --depth;
  };

  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '<') {
      if (const Tag* tag = TagAt(line, i)) {
        i += tag->Text.size();
        if (tag->Kind == TagKind::Break) {
          // A break adds a newline to the pending text without a flush, so it stays inside the
          // current run.
          pending += '\n';
          continue;
        }
        // Text before the tag keeps the look that was in force before the tag.
        flush();
        switch (tag->Kind) {
          case TagKind::SpanOpen: {
            // A span without a colour of its own shows the colours around it.
            SpanStyle style = m_spans.empty() ? SpanStyle{} : m_spans.back();
            if (tag->Foreground) style.Foreground = tag->Foreground;
            if (tag->Background) style.Background = tag->Background;
            // Pushing the merged style means a close restores exactly the colours that were in
            // force before the open.
            m_spans.push_back(style);
            break;
          }
          case TagKind::SpanClose:
            // A close without a matching open is ignored, as with the counters below.
            if (!m_spans.empty()) m_spans.pop_back();
            break;
          case TagKind::BoldOpen:
            ++m_bold;
            break;
          case TagKind::BoldClose:
            closeOne(m_bold);
            break;
          case TagKind::HeadingOpen:
            ++m_heading;
            break;
          case TagKind::HeadingClose:
            closeOne(m_heading);
            break;
          case TagKind::SmallOpen:
            ++m_small;
            break;
          case TagKind::SmallClose:
            closeOne(m_small);
            break;
          case TagKind::Break:
            break;
        }
        continue;
      }
    } else if (c == '&') {
      char32_t cp = 0;
      if (size_t length = CharacterReferenceAt(line, i, cp)) {
        // The decoded character goes into pending, so it is styled and split for emoji like typed
        // text.
        Base::AppendUtf8(pending, cp);
        i += length;
        continue;
      }
    }
    // A '<' that starts no known tag, and a '&' that starts no valid reference, are kept as text.
    pending += c;
    ++i;
  }
  // The state is not reset here, so tags left open carry into the next Line call.
  flush();
  return runs;
}

// Forgets all open tags, so the next line starts unstyled.
void MarkupTokenizer::Reset() {
  m_spans.clear();
  m_bold = m_heading = m_small = 0;
}

std::vector<StyledRun> ParseMarkupLine(std::string_view line) {
  // A new tokenizer for each call, so tags left open by this line affect nothing else.
  MarkupTokenizer tokenizer;
  return tokenizer.Line(line);
}

}  // namespace Console
