#pragma once
// Pieces the support pages share: escaping, the page frame with its navigation, the
// Russian words for states, and the incident and report tables.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "net/Http.h"
#include "server/store/Store.h"
#include "server/support/SupportPages.h"

namespace Server::Pages {

std::string E(const std::string& text);
inline std::string N(int64_t value) { return std::to_string(value); }
// Query string values are encoded as the program encodes its form fields.
using Net::EncodeURLElement;

// The document head; `extraHead` goes inside <head> (fixed text of ours only).
std::string Head(const std::string& title, const std::string& extraHead = "");
std::string Page(const Viewer& viewer, const std::string& title, const std::string& body,
                 const std::string& extraHead = "");

// A channel's notice state, coloured.
const char* StateWords(NoticeState state);
const char* NoticeKindWords(NoticeKind kind);
// "новый", "в работе", "решён".
const char* IncidentStateWords(IncidentState state);
// The state with who took it, coloured, and on the lists the newest note (escaped).
std::string IncidentStateCell(const IncidentSummary& s, bool withNote = true);
// Whether loss reaches the target, in the incident's words: "узел ограничивает ответы"
// or "потери доходят до цели: N отчётов из M".
std::string ReachWords(const IncidentSummary& s);
bool IsOpen(const IncidentSummary& s, std::time_t now);

// The incident table with its heading; empty list: a note.
std::string IncidentTable(const std::vector<IncidentSummary>& incidents, std::time_t now,
                          const std::string& id = "incidents");
std::string ReportTable(const std::vector<StoredReport>& reports, bool incidentColumn);

}  // namespace Server::Pages
