#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Trace {

// One hop of an mtr report.
struct MtrRow {
  int32_t Count = 0;
  std::string ASN;
  std::string Host;
  float Loss = 0;
  int32_t Snt = 0;
  float Last = 0;
  float Avg = 0;
  float Best = 0;
  float Wrst = 0;
  float StDev = 0;
  bool IsProblem = false;
};

using HopRows = std::vector<MtrRow>;

// Called once when source and destination are known, before any hop is read.
using HeaderStep = std::function<void(const std::string& source, const std::string& destination)>;
// Called for every hop right after it is read and before it is stored; may set IsProblem.
using HopStep = std::function<void(int index, int hopCount, MtrRow& row)>;

struct MtrReportResult {
  std::string Source;       // empty after a reading failure
  std::string Destination;  // empty after a reading failure
  bool Complete = false;    // false after a reading failure
};

// Reads mtr's JSON report into rows (sized to the hop count before the first hop).
// A reading failure stops silently: rows read so far keep their values.
MtrReportResult ReadMtrReport(const std::string& output, const HeaderStep& onHeader,
                              const HopStep& onHop, HopRows& rows);

// The mtr program (Platform::MtrProgram): ExeDir + "mtr/mtr" when that file exists, else
// "mtr" from PATH; on Windows "mtr/mtr.exe" or our own tracer beside the program.
std::string MtrExecutable(const std::string& exeDir);

// The seven arguments after the program name.
std::vector<std::string> MtrArguments(const std::string& target, int32_t maxSnt);

struct MtrRunResult {
  bool Started = false;    // false when the program could not be started
  bool Cancelled = false;  // not started because the run was stopped
  std::string Output;      // stdout, every line followed by CR LF
  std::string Executable;  // the program that was (or was to be) run
};

// Runs mtr (looked for below exeDir) for one target and reads its stdout to the end;
// stderr is discarded. The process is one of the program's own children, so Stop can end
// it. stopped is asked right before the start, in one step with it for a Stop that ends
// the program's mtr processes: a stop that comes first keeps mtr from starting, one that
// comes after ends it.
MtrRunResult RunMtr(const std::string& target, int32_t maxSnt, const std::string& exeDir,
                    const std::function<bool()>& stopped = {});

}  // namespace Trace
