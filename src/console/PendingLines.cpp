#include "console/PendingLines.h"

#include "app/Text.h"

namespace Console {

void PendingLines::SetText(const std::string& text) { m_entries = App::SplitLines(text); }

void PendingLines::Add(const std::string& entry) { m_entries.push_back(entry); }

void PendingLines::Clear() { m_entries.clear(); }

std::string PendingLines::Text() const { return App::JoinCrLf(m_entries); }

}  // namespace Console
