#pragma once
#include <string>
#include <vector>

namespace Console {

// The worker's line buffer, handed to the console in batches.
class PendingLines {
 public:
  // Replaces the content by the lines of text, split at every line break (CR LF, LF or
  // CR); a final break adds no entry.
  void SetText(const std::string& text);
  // Appends one entry unchanged (it may itself hold CR LF).
  void Add(const std::string& entry);
  void Clear();
  // All entries joined, each followed by CR LF.
  std::string Text() const;
  const std::vector<std::string>& Entries() const { return m_entries; }
  bool Empty() const { return m_entries.empty(); }

 private:
  std::vector<std::string> m_entries;
};

}  // namespace Console
