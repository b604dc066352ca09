/*
 * Keeps the console as a list of lines and reports each change to a single listener. AppendLine
 * and AppendEntries split entries at CR LF and append the pieces; Clear empties the list. LogText
 * and PageText render the same lines as CR LF text or as an HTML page, and MarkupToPlainText turns
 * markup back into plain text by removing a fixed set of tags. The listener is called
 * synchronously after the list has changed, so it sees the new lines already in place.
 */
#include "console/ConsoleLog.h"

#include <array>
#include <iterator>
#include <string_view>

#include "base/Text.h"

namespace Console {

const char* const PagePrefix =
    "<!DOCTYPE html><html lang=\"ru\"><head><meta http-equiv=\"content-type\" "
    "content=\"text/html; charset=utf-8\"></head><body bgcolor=\"#1C1C1C\"><pre>";
const char* const PageSuffix = "</pre></body></html>";

namespace {

// Every CR LF of the entry ends a line; the part after the last one is a line too,
// so "a\r\n" gives "a" and "", and "" gives "".
std::vector<std::string> SplitEntry(const std::string& entry) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Example: "a\r\nb" gives "a" and "b". A lone CR or LF stays inside its line.
  for (size_t pos = entry.find("\r\n"); pos != std::string::npos; pos = entry.find("\r\n", start)) {
    lines.push_back(entry.substr(start, pos - start));
    start = pos + 2;
  }
  lines.push_back(entry.substr(start));
  return lines;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `pattern` is lower-case ASCII; letters of the text are compared without case.
bool MatchesAt(const std::string& text, size_t pos, std::string_view pattern) {
  // Callers pass pos below text.size(), so the subtraction cannot wrap.
  if (text.size() - pos < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (LowerAscii(text[pos + i]) != pattern[i]) return false;
  return true;
}

// One left-to-right pass: text produced by a replacement is not searched again.
std::string ReplaceAllNoCase(const std::string& text, std::string_view pattern,
                             std::string_view with) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // After a match the scan jumps past the whole pattern, so replaced text is never searched
    // again.
    if (MatchesAt(text, i, pattern)) {
      out += with;
      i += pattern.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Removed in this order; each removal runs over the result of the one before.
constexpr std::array<std::string_view, 15> kStripped = {
    "</span>",
    "<span>",
    "</small>",
    "<small>",
    "<span style=\"color:white; background:red;\">",
    "<span style=\"color:white; background:blue;\">",
    "<span style=\"color:#269926;\">",
    "<span style=\"color:#ff0000;\">",
    "<span style=\"color:#000000;background:#ffcc66;\">",
    "<span style=\"color:#67e667;\">",
    "<span style=\"color:#ffffff;background:#990000;\">",
    "</b>",
    "<b>",
    "</h3>",
    "<h3>",
};

}  // namespace

void ConsoleLog::AppendLine(const std::string& entry) {
  ConsoleChange change;
  change.AppendedLines = SplitEntry(entry);
  // The lines are copied into m_lines, and the change keeps its own copy for the listener.
  m_lines.insert(m_lines.end(), change.AppendedLines.begin(), change.AppendedLines.end());
  if (m_listener) m_listener(change);
}

void ConsoleLog::AppendEntries(const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  ConsoleChange change;
  for (const std::string& entry : entries) {
    std::vector<std::string> lines = SplitEntry(entry);
    // The lines are moved, because each entry's split vector is not used again.
    change.AppendedLines.insert(change.AppendedLines.end(), std::make_move_iterator(lines.begin()),
                                std::make_move_iterator(lines.end()));
  }
  m_lines.insert(m_lines.end(), change.AppendedLines.begin(), change.AppendedLines.end());
  // The listener is called once for the whole batch, not once per entry.
  if (m_listener) m_listener(change);
}

void ConsoleLog::Clear() {
  m_lines.clear();
  ConsoleChange change;
  // A cleared change carries no lines.
  change.Cleared = true;
  if (m_listener) m_listener(change);
}

std::string ConsoleLog::LogText() const { return Base::JoinCrLf(m_lines); }

std::string ConsoleLog::PageText() const {
  std::string text = LogText();
  std::string page = PagePrefix;
  // Each CR LF becomes "<br>", which is two bytes longer, and there is one per line; 32 bytes are
  // spare.
  page.reserve(page.size() + text.size() + m_lines.size() * 2 + 32);
  size_t start = 0;
  for (size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", start)) {
    page.append(text, start, pos - start);
    page += "<br>";
    start = pos + 2;
  }
  // LogText ends every line with CR LF, so the tail appended here is empty.
  page.append(text, start, std::string::npos);
  page += PageSuffix;
  return page;
}

std::string MarkupToPlainText(const std::string& text) {
  // Breaks become CR LF before the tags are stripped, so each break survives as a line end.
  std::string out = ReplaceAllNoCase(text, "<br>", "\r\n");
  // Order matters because each pass sees the previous result: "<sp</span>an>" loses "</span>",
  // becomes "<span>", and that is removed by a later pass.
  for (std::string_view tag : kStripped) out = ReplaceAllNoCase(out, tag, "");
  return out;
}

}  // namespace Console
