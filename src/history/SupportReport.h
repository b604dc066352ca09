#pragma once
// The report for the provider's support: for one target and a time range, what the
// history says (when, from where, how often and how badly, the hop tables of the worst
// and the latest trace, notes on where the loss starts and where it stops) as one
// self-contained HTML file and a plain text of the same content for pasting into a
// support chat. Optionally with the user's own network hidden.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/Database.h"
#include "history/Queries.h"

namespace History {

struct SupportReportRequest {
  std::string Target;
  int64_t From = 0;  // the range [From, To), seconds since the epoch
  int64_t To = 0;
  int64_t Made = 0;        // when the report is made
  std::string AppVersion;  // the program's version
  std::string ChartPng;    // the chart of the range as PNG bytes; none when empty
  bool HideMyNetwork = false;
};

// Everything the report says, read from the history and masked as asked.
struct SupportReportData {
  SupportReportRequest Request;
  std::vector<RunInfo> Sources;  // public address, network block, provider; latest first
  std::string Criteria;          // of the latest trace's run
  RangeSummary Summary;
  std::optional<StoredTrace> Worst;
  std::vector<HopRecord> WorstHops;
  std::optional<StoredTrace> Latest;
  std::vector<HopRecord> LatestHops;
  std::vector<PathHop> Path;  // every address of the path over the range
};

struct SupportReportFiles {
  std::string Html;
  std::string Text;  // UTF-8, CR LF
};

// Reads the report's content from the history; the masking is applied here, so that
// nothing hidden reaches either file.
SupportReportData ReadSupportReport(Database& db, const SupportReportRequest& request);
SupportReportFiles RenderSupportReport(const SupportReportData& data);

// What the masking puts in place of a hidden address or name.
extern const char* const kHiddenAddress;

// Whether an IPv4 text is a private, shared, loopback or link-local address.
bool IsPrivateIPv4(const std::string& address);
// Whether an IPv4 text lies inside a CIDR block ("a.b.c.d/n"); false for texts that
// are not both well formed.
bool InNetworkBlock(const std::string& address, const std::string& cidr);
// The public address reduced to its network: the block when the address lies in it,
// otherwise the address's /24.
std::string NetworkPartOf(const std::string& address, const std::string& cidr);

// The notes on the loss of one trace: where loss starts and carries on to the target,
// and where loss stops at a hop (the hop answers fewer probes itself, which harms no
// traffic through it).
std::vector<std::string> LossNotes(const std::vector<HopRecord>& hops);

// The longest FileNamePart, bytes: a suggested name stays well within the 255 bytes a
// file system allows for a name.
constexpr size_t kFileNamePartMax = 100;

// A file name part made of the target text: letters, digits, '.', '-' and '_' only
// ("target" for a text with none), at most kFileNamePartMax bytes.
std::string FileNamePart(const std::string& target);

// The files' default name: "Отчёт для поддержки <target> <YYYY.MM.DD>" (the target as
// FileNamePart gives it; none when it is hidden), without the extension.
std::string SupportReportBaseName(const std::string& target, int64_t made);

// Writes the HTML and the text beside it, each whole or not at all: the HTML to
// HtmlPathFor(chosenPath), the text to TextPathFor of that. Returns the path that could
// not be written, or empty.
std::string WriteSupportReport(const SupportReportFiles& files, const std::string& chosenPath);
// Where the HTML goes for the name the user chose: that name, but a name ending in
// ".txt" is the text's, and the HTML takes ".html" in its place.
std::string HtmlPathFor(const std::string& chosenPath);
std::string TextPathFor(const std::string& htmlPath);

}  // namespace History
