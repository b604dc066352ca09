// Writes a sample history for looking at the "История" page: days of one-minute
// cycles for two game servers up to now, with a spell of loss on the latest evening
// (19:30 to 21:30 local time) that ended before now, for the first server.
//
//   build-*/bench/historysample <data folder> [days]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "HistorySample.h"
#include "history/Database.h"
#include "history/Export.h"
#include "history/RunRecorder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <data folder> [days]\n", argv[0]);
    return 2;
  }
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  const int days = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) / 60 * 60;

  // The local midnight of the latest day whose bad spell has ended.
  std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  int64_t evening = static_cast<int64_t>(std::mktime(&local));
  if (now < evening + 21 * 3600 + 30 * 60) evening -= 86400;

  const std::string path = History::HistoryFilePath(folder);
  for (int64_t cycle = now - days * 86400; cycle <= now; cycle += 60) {
    History::RunRecorder recorder(path);
    for (int target = 0; target < 2; ++target) {
      const double bad = HistorySample::EveningBadness(cycle, evening, target == 0);
      const auto lines = recorder.Record(
          HistorySample::Run(cycle), HistorySample::Trace(cycle + 20 * target, target, 12, bad));
      if (!lines.empty()) {
        std::fprintf(stderr, "%s\n", lines[0].c_str());
        return 1;
      }
    }
  }
  std::printf("%s: %d day(s) up to %s\n", path.c_str(), days, History::LocalStamp(now).c_str());
  return 0;
}
