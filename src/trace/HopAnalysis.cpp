#include "trace/HopAnalysis.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/ReplacingFile.h"
#include "base/Text.h"
#include "console/Stamps.h"
#include "net/Crowd.h"
#include "trace/ReportText.h"
#include "platform/Files.h"

namespace Trace {

const char* const RedSpan = "<span style=\"color:white; background:red;\">";
const char* const DarkRedSpan = "<span style=\"color:#FFFFFF;background:#990000;\">";
const char* const SpanEnd = "</span>";
const char* const CarriedOverMarker = " &#8617;&#65039;";
const char* const DestinationMarker = " &#127937;";
const char* const SendingCaption = "Отправка отчёта";

namespace {

// A comparison with a loss that is not a number is false, as IEEE comparisons are.
bool AtLeast(float loss, float threshold) { return !std::isnan(loss) && loss >= threshold; }

std::string LossText(float loss) { return Base::Format("%.1f%%", static_cast<double>(loss)); }

// The reply of a post that the server took on at least one channel.
bool ReplySaysSent(const std::string& reply) {
  return reply.rfind("<span style=\"color:#269926;\">Отчёт отправлен</span>", 0) == 0;
}

// The bytes of a file, or nothing when it does not exist or cannot be read.
std::optional<std::string> FileBytes(const std::string& path) {
  std::ifstream in(Platform::FsPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Puts a file back as it was: its old bytes, or no file.
void RestoreFile(const std::string& path, const std::optional<std::string>& before) {
  if (before) {
    Base::ReplaceFileContent(path, *before);
  } else {
    std::error_code ec;
    std::filesystem::remove(Platform::FsPath(path), ec);
  }
}

}  // namespace

TargetAnalysis::TargetAnalysis(const RunValues& values, RunState& run, Console::PendingLines& lines,
                               const AnalysisHooks& hooks)
    : m_values(values), m_run(run), m_lines(lines), m_hooks(hooks) {}

TargetVerdict VerdictOf(const std::vector<ReportOfProblemHops>& problemHops) {
  if (problemHops.empty()) return TargetVerdict::None;
  bool provider = false;
  for (const auto& hop : problemHops) {
    if (hop.ClientProblem) return TargetVerdict::Client;
    provider = provider || hop.ProviderProblem;
  }
  return provider ? TargetVerdict::Provider : TargetVerdict::FurtherOut;
}

TargetVerdict TargetAnalysis::Verdict() const { return VerdictOf(ProblemHops); }

bool TargetAnalysis::ProviderNetwork(const std::string& host) const {
  Net::PublicCIDRInfo hopNetwork;
  hopNetwork.ip = host;
  // A stopped run looks nothing up: the answer would only be written to the cache.
  if (Base::IsDottedIPv4(host) && !m_hooks.StopRequested()) {
    if (m_hooks.LookupNetwork)
      m_hooks.LookupNetwork(hopNetwork, host);
    else
      Net::LookupPublicCIDRInfo(hopNetwork, host, m_values.Services, m_values.DataDir,
                                m_hooks.StopRequested);
  }
  const auto& source = m_run.SourceNetwork;
  bool sameBlock =
      !source.cidr.empty() && !hopNetwork.cidr.empty() && source.cidr == hopNetwork.cidr;
  // Two empty organisation ids count as the same provider.
  return sameBlock || hopNetwork.organisation_id == source.organisation_id;
}

void TargetAnalysis::JudgeHop(int index, int hopCount, MtrRow& row) {
  const RunValues& options = m_values;
  const std::string host = Base::Trim(row.Host);
  const bool publicAddress = Net::IsPublicIPv4(host);
  std::string resolved = m_hooks.ResolvedName ? m_hooks.ResolvedName(row.Host) : row.Host;
  std::string nameSuffix = resolved != row.Host ? " <small>(" + resolved + ")</small>" : "";
  HostWidth = std::max(HostWidth, row.Host.size());

  const int position = index + 1;
  const std::string hopText = Base::Format("%4d ", position) + "Loss: " + LossText(row.Loss) + " " +
                              row.Host + nameSuffix + SpanEnd;
  const bool unanswered = host == "???";

  ReportOfProblemHops entry;
  entry.PublicAddress = publicAddress;
  if (index == 0) {
    if (!AtLeast(row.Loss, options.LossLow)) return;
    entry.ClientProblem = true;
    entry.Text = std::string(RedSpan) + " #" + hopText;
  } else if (index == 1) {
    if (!AtLeast(row.Loss, options.LossLow) || unanswered) return;
    entry.ProviderProblem = true;
    entry.Text = std::string(RedSpan) + "#" + hopText;
    if (TargetHasProblem) entry.Text += CarriedOverMarker;
  } else {
    if (!AtLeast(row.Loss, options.LossHigh) || unanswered) return;
    const char* span = DarkRedSpan;
    // Only the first problem hop of a target is checked against the user's network.
    if (!TargetHasProblem && ProviderNetwork(host)) {
      span = RedSpan;
      entry.ProviderProblem = true;
    }
    entry.Text = std::string(span) + "#" + hopText;
    if (TargetHasProblem) entry.Text += CarriedOverMarker;
    if (index == hopCount - 1) entry.Text += DestinationMarker;
  }
  row.IsProblem = true;
  if (ProblemHops.empty()) {
    m_firstProblemPosition = position;
    m_firstProblemHost = host;
  }
  ProblemHops.push_back(std::move(entry));
  TargetHasProblem = true;
}

void TargetAnalysis::PrintHopTable() {
  // One long name widens its own row only, not every row of the table.
  const size_t width = std::min(HostWidth, kHostColumnCap);
  m_lines.Add(HopTableHeading(width));
  DigestText = (m_hooks.Today ? m_hooks.Today() : Console::DateStamp()) + "\r\n";
  for (const auto& row : Rows) {
    if (m_hooks.StopRequested()) break;
    const std::string cells = HopTableCells(row.Host, row.Loss, row.Snt, width);
    m_lines.Add(HopTableRow(row.Count, cells, row.IsProblem));
    DigestText += cells + "\r\n";
  }
  m_lines.Add("");
  Rows.clear();
}

void TargetAnalysis::ReportProblems(const std::string& target, const std::string& destination) {
  if (ProblemHops.empty()) return;
  m_run.ProblemTargets.push_back(destination);
  for (const auto& hop : ProblemHops) {
    m_lines.Add(hop.Text);
    if (hop.ClientProblem) {
      m_lines.Add("");
      m_lines.Add(std::string(DarkRedSpan) + " Проблема в оборудовании клиента. " + SpanEnd);
      m_lines.Add(std::string(DarkRedSpan) + " Обратитесь за помощью к своему   " + SpanEnd);
      m_lines.Add(std::string(DarkRedSpan) + " системному администратору.       " + SpanEnd);
      m_lines.Add("");
    }
    if (hop.ProviderProblem) {
      m_lines.Add("");
      m_lines.Add(std::string(DarkRedSpan) + " Проблема в оборудовании провайдера клиента. " +
                  SpanEnd);
      m_lines.Add(std::string(DarkRedSpan) + " Обратитесь за помощью к своему провайдеру.  " +
                  SpanEnd);
      m_lines.Add("");
    }
  }

  bool anyClient = false, anyProvider = false, anyPublic = false;
  for (const auto& hop : ProblemHops) {
    anyClient = anyClient || hop.ClientProblem;
    anyProvider = anyProvider || hop.ProviderProblem;
    anyPublic = anyPublic || hop.PublicAddress;
  }
  const bool called = !anyClient && !anyProvider && anyPublic;
  const bool send = m_values.ForceSendReport || (m_values.SendReport && called);
  Send = called ? SendOutcome::Off : SendOutcome::NotNeeded;
  if (send) SendOrSkip(target);
}

std::string TargetAnalysis::Post(const std::string& target, const std::string& text) const {
  if (m_hooks.SendReport) return m_hooks.SendReport(target, text);
  return Net::SendProblemReport(target, text, m_values.ReportURL, m_values.CheckPubHosts);
}

void TargetAnalysis::AddCrowdLine(const std::string& target, const std::string& reply) {
  if (!Net::ReportReplyAccepted(reply) || m_hooks.StopRequested()) return;
  std::string line;
  if (m_hooks.AskCrowd)
    line = m_hooks.AskCrowd(target);
  else if (!m_hooks.SendReport)
    line = Net::AskCrowd(m_values.ReportURL, target, m_hooks.StopRequested);
  if (!line.empty()) m_lines.Add(line);
}

void TargetAnalysis::SendOrSkip(const std::string& target) {
  // Once a stop is requested nothing more may outlast the run: no marker, no post.
  Send = SendOutcome::NotNeeded;
  m_hooks.SetCurrentObject(SendingCaption);
  if (m_hooks.StopRequested()) return;
  m_hooks.ShowCurrentObject();
  if (m_hooks.StopRequested()) return;  // pressed while the window showed the caption

  const std::string marker = ReportMarkerFile(m_values.DataDir, target);
  const std::optional<std::string> markerBefore = FileBytes(marker);
  const std::string previous = ReadReportMarker(marker);
  const std::string digest = m_hooks.Digest ? m_hooks.Digest(DigestText) : Md5Hex(DigestText);
  // Without a digest (MD5 could not be computed) nothing identifies the result: it is
  // never the same as an earlier one, and the marker keeps what it held.
  const bool known = !digest.empty();
  // The report decision does not depend on whether the marker could be written.
  if (known) WriteReportMarker(marker, digest);

  auto addReply = [this, &target](const std::string& reply) {
    Send = ReplySaysSent(reply) ? SendOutcome::Sent : SendOutcome::Failed;
    if (!Base::Trim(reply).empty()) m_lines.Add(reply);
    AddCrowdLine(target, reply);
  };
  if (!known || digest != previous) {
    // A stop between the marker and the post would leave a marker for a report that
    // never went out, and the next run would decline it as already sent.
    if (m_hooks.StopRequested()) {
      RestoreFile(marker, markerBefore);
      return;
    }
    addReply(Post(target, m_lines.Text()));
  } else if (m_values.ForceSendReport) {
    const std::string report = m_lines.Text();
    m_lines.Add("");
    m_lines.Add("Ранее отчёт об этой проблеме уже отправлялся.");
    m_lines.Add("Но т.к. активирован режим принудительной");
    m_lines.Add("отправки отчётов о проблемах, то отчёт об этой");
    m_lines.Add("проблеме будет отправлен ещё раз.");
    if (m_hooks.StopRequested()) return;
    addReply(Post(target, report));
  } else {
    Send = SendOutcome::AlreadySent;
    m_lines.Add("");
    m_lines.Add("Ранее отчёт об этой проблеме уже отправлялся.");
    m_lines.Add("Отчёт не отправлен.");
    m_lines.Add("");
  }
}

std::vector<std::string> TargetAnalysis::VerdictNotes() const {
  std::vector<std::string> notes;
  bool anyClient = false, anyProvider = false;
  for (const auto& hop : ProblemHops) {
    anyClient = anyClient || hop.ClientProblem;
    anyProvider = anyProvider || hop.ProviderProblem;
  }
  auto add = [&notes](const std::vector<std::string>& pieces) {
    for (auto& line : WrapPieces(pieces)) notes.push_back(std::move(line));
  };
  if (Verdict() == TargetVerdict::FurtherOut) {
    std::string outcome;
    switch (Send) {
      case SendOutcome::Sent:
        outcome = "отчёт о ней отправлен.";
        break;
      case SendOutcome::AlreadySent:
        outcome = "отчёт о ней уже отправлялся ранее.";
        break;
      case SendOutcome::Failed:
        outcome = "отчёт о ней отправить не удалось.";
        break;
      case SendOutcome::Off:
        outcome = "отправка отчётов выключена, отчёт не отправлен.";
        break;
      case SendOutcome::NotNeeded:
        outcome = "у узла нет публичного адреса, отчёт не отправляется.";
        break;
    }
    add({"Проблема дальше сети вашего провайдера:", outcome});
  }
  if (anyClient && anyProvider)
    add({"Начните с узла " + std::to_string(m_firstProblemPosition) + " (" + m_firstProblemHost +
             "):",
         "на нём начинаются потери."});
  return notes;
}

std::vector<std::string> WrapPieces(const std::vector<std::string>& pieces, size_t width) {
  // Characters of UTF-8: every byte but the continuation bytes.
  auto length = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::vector<std::string> lines;
  std::string line;
  for (const auto& piece : pieces) {
    if (!line.empty() && length(line) + 1 + length(piece) > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    line += (line.empty() ? "" : " ") + piece;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string ReportNotReadLine(bool someHopsRead) {
  return someHopsRead
             ? "<span style=\"color:#FF0000;\">Отчёт mtr прочитан не полностью: данные об узлах "
               "неполные</span>"
             : "<span style=\"color:#FF0000;\">Отчёт mtr не прочитан: нет данных об узлах</span>";
}

std::vector<std::string> TargetSummaryLines(const HopRows& rows, bool reportRead, float lossLow) {
  std::vector<std::string> lines;
  if (!reportRead || rows.empty()) return lines;
  const MtrRow& last = rows.back();
  const bool answered = Base::Trim(last.Host) != "???" && last.Snt > 0 && last.Loss < 100.0f;
  auto figure = [](float value) { return Base::Format("%.1f", static_cast<double>(value)); };
  auto add = [&lines](const std::vector<std::string>& pieces, const std::string& open,
                      const std::string& close) {
    for (const auto& line : WrapPieces(pieces)) lines.push_back(open + line + close);
  };
  if (answered) {
    add({"Итог до цели: потери " + figure(last.Loss) + " %,", "задержка " + figure(last.Avg) + " мс",
         "(мин. " + figure(last.Best) + ", макс. " + figure(last.Wrst) + ", разброс " +
             figure(last.StDev) + ")"},
        "", "");
  } else {
    add({"Итог до цели: цель не ответила на пакеты трассировки"}, "", "");
  }
  // Loss at a hop that the answering target does not show is the hop limiting its own
  // answers to probes: the traffic that passes through it is fine.
  if (answered && last.Loss < lossLow) {
    for (size_t i = 1; i + 1 < rows.size(); ++i) {
      if (!rows[i].IsProblem) continue;
      // Every line its own span, as the verdict lines are.
      add({"Узел " + std::to_string(i + 1) + ": потери на нём не доходят до цели.",
           "Вероятно, узел ограничивает ответы на пакеты",
           "трассировки; обычно это не влияет на соединение."},
          "<span style=\"color:#67E667;\">", "</span>");
    }
  }
  lines.push_back("");
  return lines;
}

}  // namespace Trace
