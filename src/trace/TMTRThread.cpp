#include "trace/TMTRThread.h"

#include <ctime>
#include <thread>

#include "base/Text.h"
#include "console/Stamps.h"
#include "history/RunRecorder.h"
#include "net/Http.h"
#include "trace/HistoryRecord.h"
#include "trace/MtrReport.h"
#include "trace/WorkerText.h"

namespace Trace {

std::shared_ptr<TMTRThread> TMTRThread::Create(std::shared_ptr<IMainThreadSteps> steps,
                                              RunValues values) {
  return std::shared_ptr<TMTRThread>(new TMTRThread(std::move(steps), std::move(values)));
}

TMTRThread::TMTRThread(std::shared_ptr<IMainThreadSteps> steps, RunValues values)
    : Values(std::move(values)), m_steps(std::move(steps)) {}

TMTRThread::~TMTRThread() = default;

void TMTRThread::SetNameResolver(NameResolver resolver) {
  m_names.SetResolver(std::move(resolver));
}

void TMTRThread::Start() {
  // The thread holds the worker until Execute returns, so the window may forget it.
  std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

void TMTRThread::HandOver() { m_steps->AppendPendingLines(*this); }

void TMTRThread::ShowCurrentObject(const std::string& text) {
  CurrentObject = text;
  m_steps->ShowCurrentObject(*this);
}

void TMTRThread::Finish() {
  m_finished = true;
  m_steps->RunFinished(*this);
}

void TMTRThread::Execute() {
  try {
    Run();
  } catch (...) {
    // Nothing of a failed run reaches the user as an exception; the window still
    // gets its run back unless the stopping side has completed it already.
    if (!m_finished && !StopRequested()) {
      try {
        Finish();
      } catch (...) {
      }
    }
  }
}

void TMTRThread::Run() {
  const RunValues& options = Values;
  // Numbers are formatted by Base::Format, which always prints a point.
  ShowCurrentObject("Здесь будет отображаться текущий объект");
  m_run = RunState{};
  m_anyUntraced = false;
  m_startTime = static_cast<int64_t>(std::time(nullptr));
  m_history.reset();
  if (!Values.HistoryFile.empty())
    m_history = std::make_unique<History::RunRecorder>(Values.HistoryFile);

  if (options.CheckPubHosts && !CheckPublicSites()) {
    PendingLines.SetText(NoInternetText());
    HandOver();
    PendingLines.Clear();
    Finish();
    return;
  }

  if (options.QueryPublicIP) PrintPublicAddress();

  PendingLines.SetText(RunHeader(options.LossLow, options.LossHigh));
  HandOver();
  PendingLines.Clear();

  if (options.CycleCount > 0) {
    PendingLines.SetText(CycleBlock(options.CycleCount, options.CyclesLeft));
    HandOver();
    PendingLines.Clear();
  }

  m_run.AnyProblem = false;
  for (size_t i = 0; i < Targets.size(); ++i) {
    if (StopRequested()) break;
    if (!TraceTarget(i)) break;
  }

  if (m_run.AnyProblem) {
    for (const auto& line : ProblemSummary(m_run.ProblemTargets)) PendingLines.Add(line);
    if (!StopRequested()) HandOver();
    PendingLines.Clear();
  } else if (m_anyUntraced) {
    m_steps->ShowTraceFailedIndicator(*this);
  } else {
    m_steps->ShowNoProblemsIndicator(*this);
  }

  // The run's traces go from the history's log into the file itself.
  if (m_history) m_history->Finish();
  if (!StopRequested()) Finish();
}

bool TMTRThread::CheckPublicSites() {
  PendingLines.SetText(PublicSitesHeading());
  HandOver();
  bool allAnswered = true;
  bool lastAnswered = true;
  for (const auto& site : Values.PublicSites) {
    lastAnswered = Net::IsUrlReachable(site);
    if (!lastAnswered) allAnswered = false;
    PendingLines.SetText(PublicSiteLine(site, lastAnswered));
    HandOver();
    if (lastAnswered) break;
  }
  if (!allAnswered && !lastAnswered) return false;
  PendingLines.SetText(PublicSitesOkText());
  HandOver();
  PendingLines.Clear();
  return true;
}

void TMTRThread::PrintPublicAddress() {
  Net::FetchPublicIPInfo(m_run.PublicIP, Values.Services);
  if (m_run.PublicIP.ip.empty()) Net::FetchPublicIPInfo(m_run.PublicIP, Values.Services);
  if (!m_run.PublicIP.ip.empty()) {
    m_run.SourceNetwork = Net::PublicCIDRInfo{};
    m_run.SourceNetwork.ip = m_run.PublicIP.ip;
    // The lookup keeps its answer in a cache file, which a stopped run does not write.
    if (Base::IsDottedIPv4(m_run.PublicIP.ip) && !StopRequested())
      Net::LookupPublicCIDRInfo(m_run.SourceNetwork, m_run.PublicIP.ip, Values.Services, Values.DataDir,
                                [this] { return StopRequested(); });
  }
  PendingLines.SetText(PublicAddressBlock(m_run.PublicIP, m_run.SourceNetwork));
  HandOver();
  PendingLines.Clear();
}

bool TMTRThread::TraceTarget(size_t index) {
  const RunValues& options = Values;
  const std::string& target = Targets[index];
  PendingLines.Clear();
  ShowCurrentObject(target);

  for (const auto& line :
       TargetOpening(static_cast<int>(index), static_cast<int>(Targets.size()), MaxSnt, target))
    PendingLines.Add(line);
  HandOver();
  PendingLines.Clear();

  TargetResult result;
  result.Target = target;
  // A stop pressed while the target was being opened keeps mtr from starting; one that
  // comes later ends the mtr it finds running.
  MtrRunResult mtr = RunMtr(target, MaxSnt, options.ExeDir, [this] { return StopRequested(); });
  if (mtr.Cancelled) return false;
  if (!mtr.Started) {
    m_anyUntraced = true;
    for (const auto& line : MtrMissingLines(mtr.Executable)) PendingLines.Add(line);
    if (!StopRequested()) HandOver();
    PendingLines.Clear();
    return false;
  }
  result.MtrStarted = true;

  AnalysisHooks hooks;
  hooks.StopRequested = [this] { return StopRequested(); };
  hooks.SetCurrentObject = [this](const std::string& text) { CurrentObject = text; };
  hooks.ShowCurrentObject = [this] { m_steps->ShowCurrentObject(*this); };
  hooks.ResolvedName = [this](const std::string& host) { return m_names.Name(host); };
  TargetAnalysis analysis(options, m_run, PendingLines, hooks);

  // Every hop's name is needed while the hops are judged; asking for all of them at
  // once makes unnamed hops wait for one resolver time-out together.
  m_names.Prefetch(ReportHubHosts(mtr.Output));

  auto onHeader = [&](const std::string& source, const std::string& destination) {
    for (const auto& line : TargetHeader(m_run.PublicIP, m_run.SourceNetwork, options.QueryPublicIP,
                                         source, destination, Console::DateTimeStamp(":"), Criteria,
                                         options.AppVersion, options.ForceSendReport))
      PendingLines.Add(line);
  };
  auto onHop = [&analysis](int hop, int hopCount, MtrRow& row) {
    analysis.JudgeHop(hop, hopCount, row);
  };
  MtrReportResult report = ReadMtrReport(mtr.Output, onHeader, onHop, analysis.Rows);
  result.Destination = report.Destination;
  result.ReportRead = report.Complete && !analysis.Rows.empty();
  result.Rows = analysis.Rows;
  const bool someHopsRead = !analysis.Rows.empty();

  if (analysis.TargetHasProblem) {
    m_run.AnyProblem = true;
    m_steps->ShowProblemsIndicator(*this);
  }
  analysis.PrintHopTable();
  if (!result.ReportRead) {
    // A bare heading would read as a healthy target.
    m_anyUntraced = true;
    PendingLines.Add(ReportNotReadLine(someHopsRead));
  }
  analysis.ReportProblems(target, report.Destination);
  result.Verdict = analysis.Verdict();
  result.Send = analysis.Send;
  // After the report went out (or not): these lines are for the user only.
  const auto notes = analysis.VerdictNotes();
  if (!notes.empty()) {
    if (!PendingLines.Entries().empty() && !PendingLines.Entries().back().empty())
      PendingLines.Add("");
    for (const auto& line : notes) PendingLines.Add(line);
    PendingLines.Add("");
  }
  for (const auto& line : TargetSummaryLines(result.Rows, result.ReportRead, options.LossLow))
    PendingLines.Add(line);

  PendingLines.Add("");
  if (!StopRequested()) {
    // One transaction for the whole target; a fault of the history file is told once a
    // run, after the target's lines, and the run goes on.
    if (m_history) {
      const auto lines = m_history->Record(
          HistoryRunOf(options, Criteria, m_run, m_startTime),
          HistoryTraceOf(result, static_cast<int64_t>(std::time(nullptr)),
                         [this](const std::string& host) { return m_names.Name(host); }));
      for (const auto& line : lines) PendingLines.Add(line);
    }
    if (OnTargetResult) OnTargetResult(result);
    HandOver();
  }
  PendingLines.Clear();
  return true;
}

}  // namespace Trace
