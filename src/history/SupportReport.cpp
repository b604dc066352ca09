/*
 * Reads the support report's content for one target from the history queries, masks the user's own
 * addresses when asked, derives the file names and writes the two rendered files.
 * ReadSupportReport runs every query first and masks the results afterwards, so whatever renders
 * the data only sees the masked copy. The IPv4 helpers turn dotted text into a 32-bit value with
 * the first octet in the high byte and compare it under a prefix mask. Text that does not parse
 * lies outside every block. WriteSupportReport takes both paths from the one the user chose and
 * commits the HTML before the text.
 */
#include "history/SupportReport.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "base/ReplacingFile.h"
#include "console/Stamps.h"
#include "history/Export.h"

namespace History {

// SupportReportBaseName compares the target with this text to leave a hidden target out of the
// file name.
const char* const kHiddenAddress = "скрыто";

namespace {

// The four octets of a dotted IPv4 text.
std::optional<uint32_t> ParseIPv4(const std::string& text) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return {};
    unsigned part = 0;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      part = part * 10 + static_cast<unsigned>(text[i] - '0');
      if (++digits > 3 || part > 255) return {};
      ++i;
    }
    value = (value << 8) | part;
    if (++parts < 4) {
      if (i >= text.size() || text[i] != '.') return {};
      ++i;
    }
  }
  // Anything after the fourth part, such as ":80" or ".5", makes the whole text invalid.
  if (i != text.size()) return {};
  return value;
}

std::string DottedOf(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", value >> 24, (value >> 16) & 255,
                (value >> 8) & 255, value & 255);
  return text;
}

struct Block {
  uint32_t Base = 0;
  uint32_t Mask = 0;
  int Prefix = 0;
};

std::optional<Block> ParseCidr(const std::string& cidr) {
  const auto slash = cidr.find('/');
  if (slash == std::string::npos) return {};
  const auto base = ParseIPv4(cidr.substr(0, slash));
  const std::string prefixText = cidr.substr(slash + 1);
  // The prefix must be one or two digits, so "+8" and "008" fail and stoi cannot throw.
  if (!base || prefixText.empty() || prefixText.size() > 2) return {};
  for (char c : prefixText)
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  const int prefix = std::stoi(prefixText);
  if (prefix > 32) return {};
  const uint32_t mask = prefix == 0 ? 0u : ~uint32_t{0} << (32 - prefix);
  return Block{*base & mask, mask, prefix};
}

// Whether a hop of a trace belongs to the user's own side: private or in his block.
bool Hidden(const std::string& host, const std::vector<RunInfo>& sources) {
  // Comparing with PublicIP also catches the user's address when a source has no known block.
  if (IsPrivateIPv4(host)) return true;
  for (const RunInfo& s : sources)
    if (InNetworkBlock(host, s.Network) || (!s.PublicIP.empty() && host == s.PublicIP)) return true;
  return false;
}

template <typename Hop>
void Mask(std::vector<Hop>& hops, const std::vector<RunInfo>& sources) {
  for (Hop& hop : hops) {
    if (!Hidden(hop.Host, sources)) continue;
    hop.Host = kHiddenAddress;
    // The name goes with the address it belongs to.
    hop.Name.clear();
  }
}

std::string HopLabel(const HopRecord& hop) {
  return "#" + std::to_string(hop.Number) + " (" + hop.Host + ")";
}

std::string Percent(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", value);
  return text;
}

}  // namespace

bool IsPrivateIPv4(const std::string& address) {
  const auto a = ParseIPv4(address);
  if (!a) return false;
  const uint32_t v = *a;
  auto in = [v](uint32_t base, int prefix) {
    // The prefixes used here run from 8 to 16, so the shift is never by 32.
    const uint32_t mask = ~uint32_t{0} << (32 - prefix);
    return (v & mask) == base;
  };
  return in(0x0A000000, 8) ||   // 10/8
         in(0xAC100000, 12) ||  // 172.16/12
         in(0xC0A80000, 16) ||  // 192.168/16
         in(0x64400000, 10) ||  // 100.64/10, shared by carriers
         in(0x7F000000, 8) ||   // loopback
         in(0xA9FE0000, 16);    // link-local
}

bool InNetworkBlock(const std::string& address, const std::string& cidr) {
  const auto a = ParseIPv4(address);
  const auto block = ParseCidr(cidr);
  return a && block && (*a & block->Mask) == block->Base;
}

std::string NetworkPartOf(const std::string& address, const std::string& cidr) {
  const auto a = ParseIPv4(address);
  // Non-empty text that is not IPv4 (an IPv6 address, say) becomes kHiddenAddress; empty stays
  // empty, so the report can still show the address as unknown.
  if (!a) return address.empty() ? address : kHiddenAddress;
  const auto block = ParseCidr(cidr);
  if (block && (*a & block->Mask) == block->Base)
    return DottedOf(block->Base) + "/" + std::to_string(block->Prefix);
  return DottedOf(*a & 0xFFFFFF00u) + "/24";
}

std::vector<std::string> LossNotes(const std::vector<HopRecord>& hops) {
  std::vector<std::string> notes;
  if (hops.empty()) return notes;
  // The last hop is the target.
  const double targetLoss = hops.back().Loss;
  if (targetLoss > 0) {
    // The first hop from which every later hop loses too: where the loss begins.
    // A hop that never answered ("???") tells nothing and does not count.
    size_t start = hops.size() - 1;
    while (start > 0 && hops[start - 1].Loss > 0 && hops[start - 1].Host != "???") --start;
    // For losses 0, 5, 5, 10 start stops at index 1 and the first note names hop 1; for 0, 0, 0,
    // 10 start stays on the target and the second note is given.
    if (start + 1 < hops.size()) {
      notes.push_back("Потери начинаются на узле " + HopLabel(hops[start]) +
                      " и сохраняются до объекта (" + Percent(targetLoss) +
                      "): неполадка на этом участке пути или за ним.");
    } else {
      notes.push_back("Потери есть только на самом объекте (" + Percent(targetLoss) +
                      "): промежуточные узлы отвечают без потерь.");
    }
  }
  for (size_t i = 0; i + 1 < hops.size(); ++i) {
    const HopRecord& hop = hops[i];
    if (hop.Loss <= 0 || hop.Host == "???") continue;
    bool carriesOn = false;
    for (size_t j = i + 1; j < hops.size() && !carriesOn; ++j)
      carriesOn = hops[j].Host != "???" && hops[j].Loss > 0;
    if (carriesOn) continue;
    notes.push_back("Потери " + Percent(hop.Loss) + " на узле " + HopLabel(hop) +
                    " дальше не продолжаются: узел, скорее всего, реже отвечает на служебные "
                    "пакеты сам, а проходящий через него трафик не теряется.");
  }
  return notes;
}

SupportReportData ReadSupportReport(Database& db, const SupportReportRequest& request) {
  SupportReportData data;
  data.Request = request;
  // Every query uses the unmasked target and range; masking only touches the results.
  data.Sources = SourcesInRange(db, request.Target, request.From, request.To);
  data.Summary = SummariseRange(db, request.Target, request.From, request.To);
  data.Worst = WorstTrace(db, request.Target, request.From, request.To);
  data.Latest = LatestTrace(db, request.Target, request.From, request.To);
  if (data.Worst) data.WorstHops = ReadHops(db, data.Worst->Id);
  if (data.Latest) {
    data.LatestHops = ReadHops(db, data.Latest->Id);
    // The criterion comes from the latest trace's run only; without a latest trace it stays empty.
    if (const auto run = ReadRun(db, data.Latest->RunId)) data.Criteria = run->Criteria;
  }
  data.Path = PathInRange(db, request.Target, request.From, request.To);
  // The hop lists are masked before Sources, because Hidden needs each source's unmasked PublicIP
  // and Network.
  if (request.HideMyNetwork) {
    Mask(data.WorstHops, data.Sources);
    Mask(data.LatestHops, data.Sources);
    Mask(data.Path, data.Sources);
    // The target itself may be the user's own address or one of his network; the queries
    // above are done with it, and the report names it no more.
    if (Hidden(data.Request.Target, data.Sources)) data.Request.Target = kHiddenAddress;
    // Only PublicIP is reduced; Network stays as read.
    for (RunInfo& s : data.Sources) s.PublicIP = NetworkPartOf(s.PublicIP, s.Network);
  }
  return data;
}

std::string FileNamePart(const std::string& target) {
  std::string part;
  for (unsigned char c : target) {
    // The limit counts output bytes; each byte that is not allowed becomes one '_', so a two-byte
    // UTF-8 letter gives "__".
    if (part.size() == kFileNamePartMax) break;
    part += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_';
  }
  return part.empty() ? std::string("target") : part;
}

std::string SupportReportBaseName(const std::string& target, int64_t made) {
  const std::string date = Console::DateStamp(Console::LocalTime(static_cast<std::time_t>(made)));
  // A hidden target leaves the name with the date only.
  if (target == kHiddenAddress) return "Отчёт для поддержки " + date;
  return "Отчёт для поддержки " + FileNamePart(target) + " " + date;
}

std::string HtmlPathFor(const std::string& chosenPath) {
  // The ".txt" match ignores case: "Report.TXT" becomes "Report.html", while "Report.pdf" stays as
  // it is and TextPathFor then puts the text at "Report.txt".
  const std::string ext = ".txt";
  if (chosenPath.size() <= ext.size()) return chosenPath;
  const auto at = chosenPath.size() - ext.size();
  for (size_t i = 0; i < ext.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(chosenPath[at + i])) != ext[i]) return chosenPath;
  // A name that is nothing but ".txt" keeps it whole.
  if (at == 0 || chosenPath[at - 1] == '/') return chosenPath + ".html";
  return chosenPath.substr(0, at) + ".html";
}

std::string TextPathFor(const std::string& htmlPath) {
  const auto slash = htmlPath.rfind('/');
  const auto dot = htmlPath.rfind('.');
  // A dot that belongs to a folder does not count: "dir.v2/report" gives "dir.v2/report.txt".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return htmlPath + ".txt";
  return htmlPath.substr(0, dot) + ".txt";
}

std::string WriteSupportReport(const SupportReportFiles& files, const std::string& chosenPath) {
  const std::string htmlPath = HtmlPathFor(chosenPath);
  const std::string textPath = TextPathFor(htmlPath);
  // Both are written under temporary names first, so a failure leaves neither half done.
  Base::TReplacingFile html(htmlPath);
  Base::TReplacingFile text(textPath);
  // Both files are written in full before either is committed; the returned path names the file
  // that failed.
  if (!html.IsOpen() || !html.Write(files.Html)) return htmlPath;
  if (!text.IsOpen() || !text.Write(files.Text)) return textPath;
  // The HTML is committed first, so if the text's commit then fails the HTML is already in place
  // and textPath is returned.
  if (!html.Commit()) return htmlPath;
  if (!text.Commit()) return textPath;
  return {};
}

}  // namespace History
