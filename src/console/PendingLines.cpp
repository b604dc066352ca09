/*
 * Keeps console lines as a list of entries, filled by splitting text or by appending, and read
 * back joined with CR LF.
 */
#include "console/PendingLines.h"

#include "base/Text.h"

namespace Console {

void PendingLines::SetText(const std::string& text) { m_entries = Base::SplitLines(text); }

void PendingLines::Add(const std::string& entry) { m_entries.push_back(entry); }

void PendingLines::Clear() { m_entries.clear(); }

std::string PendingLines::Text() const { return Base::JoinCrLf(m_entries); }

}  // namespace Console
