#include "base/Text.h"
#include "platform/Process.h"
#include "trace/MtrReport.h"

namespace Trace {

std::string MtrExecutable(const std::string& exeDir) { return Platform::MtrProgram(exeDir); }

std::vector<std::string> MtrArguments(const std::string& target, int32_t maxSnt) {
  std::vector<std::string> args = {"-4", "-n", "-r", "-w", "-c " + std::to_string(maxSnt), "-j"};
  // mtr reads options anywhere on its command line, so a target such as "-F/path"
  // would be taken as an option; after "--" it can only be a host name.
  if (!target.empty() && target.front() == '-') args.push_back("--");
  args.push_back(target);
  return args;
}

MtrRunResult RunMtr(const std::string& target, int32_t maxSnt, const std::string& exeDir,
                    const std::function<bool()>& stopped) {
  MtrRunResult result;
  result.Executable = MtrExecutable(exeDir);
  auto run = Platform::RunAndCapture(result.Executable, MtrArguments(target, maxSnt), stopped);
  result.Started = run.Started;
  result.Cancelled = run.Cancelled;
  if (run.Started) result.Output = Base::JoinCrLf(Base::SplitLines(run.Output));
  return result;
}

}  // namespace Trace
