#pragma once
#include <functional>
#include <string>
#include <vector>

namespace Console {

// What changed in the log: lines appended at the end, or the whole log emptied.
struct ConsoleChange {
  bool Cleared = false;
  std::vector<std::string> AppendedLines;  // only when !Cleared
};

// The append-only log every part of the program writes to. Lines hold the console
// markup vocabulary; the log text is every line followed by CR LF.
class ConsoleLog {
 public:
  using Listener = std::function<void(const ConsoleChange&)>;

  // One entry; an entry holding CR LF becomes several lines, one ending with
  // CR LF is followed by an empty line, an empty entry is an empty line.
  void AppendLine(const std::string& entry);
  // Several entries in order, as one change: the same lines as appending them one by
  // one, heard by the listener once (the worker's hand-over).
  void AppendEntries(const std::vector<std::string>& entries);
  void Clear();

  const std::vector<std::string>& Lines() const { return m_lines; }
  std::string LogText() const;
  // The console page: prefix, log text with every CR LF as "<br>", suffix.
  std::string PageText() const;

  // Called after every change, before AppendLine/Clear returns.
  void SetListener(Listener listener) { m_listener = std::move(listener); }

 private:
  std::vector<std::string> m_lines;
  Listener m_listener;
};

extern const char* const PagePrefix;
extern const char* const PageSuffix;

// Removes exactly the markup vocabulary (ASCII case ignored) and turns "<br>" into CR LF.
std::string MarkupToPlainText(const std::string& text);

}  // namespace Console
