#include "trace/HopAnalysis.h"

#include <algorithm>
#include <cmath>

#include "app/RunOptions.h"
#include "app/Text.h"
#include "console/Stamps.h"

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

std::string LossText(float loss) { return App::Format("%.1f%%", static_cast<double>(loss)); }

}  // namespace

TargetAnalysis::TargetAnalysis(RunState& run, Console::PendingLines& lines,
                               const AnalysisHooks& hooks)
    : m_run(run), m_lines(lines), m_hooks(hooks) {}

bool TargetAnalysis::ProviderNetwork(const std::string& host) const {
  Net::PublicCIDRInfo hopNetwork;
  hopNetwork.ip = host;
  if (App::IsDottedIPv4(host) && m_hooks.LookupNetwork) m_hooks.LookupNetwork(hopNetwork, host);
  const auto& source = m_run.SourceNetwork;
  bool sameBlock =
      !source.cidr.empty() && !hopNetwork.cidr.empty() && source.cidr == hopNetwork.cidr;
  // Two empty organisation ids count as the same provider.
  return sameBlock || hopNetwork.organisation_id == source.organisation_id;
}

void TargetAnalysis::JudgeHop(int index, int hopCount, MtrRow& row) {
  const auto& options = App::RunOptions();
  const std::string host = App::Trim(row.Host);
  const bool publicAddress = Net::IsPublicIPv4(host);
  std::string resolved = m_hooks.ResolvedName ? m_hooks.ResolvedName(row.Host) : row.Host;
  std::string nameSuffix = resolved != row.Host ? " <small>(" + resolved + ")</small>" : "";
  HostWidth = std::max(HostWidth, row.Host.size());

  const int position = index + 1;
  const std::string hopText = App::Format("%4d ", position) + "Loss: " + LossText(row.Loss) + " " +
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
  ProblemHops.push_back(std::move(entry));
  TargetHasProblem = true;
}

std::string TargetAnalysis::HostColumn(const std::string& host) const {
  return App::Format("%-*s ", static_cast<int>(HostWidth), host.c_str());
}

void TargetAnalysis::PrintHopTable() {
  m_lines.Add(App::Format("%4s ", "") + HostColumn("Host") + App::Format("%8s ", "Loss%") +
              App::Format("%6s ", "Snt"));
  DigestText = (m_hooks.Today ? m_hooks.Today() : Console::DateStamp()) + "\r\n";
  for (const auto& row : Rows) {
    if (m_hooks.StopRequested()) break;
    const std::string cells = HostColumn(row.Host) +
                              App::Format("%7.1f%% ", static_cast<double>(row.Loss)) +
                              App::Format("%6d ", row.Snt);
    const std::string open = row.IsProblem ? RedSpan : "";
    const std::string close = row.IsProblem ? SpanEnd : "";
    m_lines.Add(open + App::Format("%4d ", row.Count) + cells + close);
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

  const auto& options = App::RunOptions();
  bool anyClient = false, anyProvider = false, anyPublic = false;
  for (const auto& hop : ProblemHops) {
    anyClient = anyClient || hop.ClientProblem;
    anyProvider = anyProvider || hop.ProviderProblem;
    anyPublic = anyPublic || hop.PublicAddress;
  }
  const bool send =
      options.ForceSendReport || (options.SendReport && !anyClient && !anyProvider && anyPublic);
  if (send) SendOrSkip(target);
}

void TargetAnalysis::SendOrSkip(const std::string& target) {
  const auto& options = App::RunOptions();
  m_hooks.SetCurrentObject(SendingCaption);
  if (!m_hooks.StopRequested()) m_hooks.ShowCurrentObject();

  const std::string marker = ReportMarkerFile(options.DataDir, target);
  const std::string previous = ReadReportMarker(marker);
  const std::string digest = Md5Hex(DigestText);
  // The report decision does not depend on whether the marker could be written.
  WriteReportMarker(marker, digest);

  auto addReply = [this](const std::string& reply) {
    if (!App::Trim(reply).empty()) m_lines.Add(reply);
  };
  if (digest != previous) {
    addReply(m_hooks.SendReport(target, m_lines.Text()));
  } else if (options.ForceSendReport) {
    const std::string report = m_lines.Text();
    m_lines.Add("");
    m_lines.Add("Ранее отчёт об этой проблеме уже отправлялся.");
    m_lines.Add("Но т.к. активирован режим принудительной");
    m_lines.Add("отправки отчётов о проблемах, то отчёт об этой");
    m_lines.Add("проблеме будет отправлен ещё раз.");
    addReply(m_hooks.SendReport(target, report));
  } else {
    m_lines.Add("");
    m_lines.Add("Ранее отчёт об этой проблеме уже отправлялся.");
    m_lines.Add("Отчёт не отправлен.");
    m_lines.Add("");
  }
}

}  // namespace Trace
