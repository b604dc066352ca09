#pragma once
// Believable history for the benchmarks and the sample tool: two game servers traced
// once a minute, twenty hops each, a quiet line with a little jitter, and on evenings
// one chooses a spell of loss at a middle hop of the provider's upstream that carries
// on to the target.
#include <cmath>
#include <cstdint>
#include <string>

#include "history/Records.h"

namespace HistorySample {

inline History::RunInfo Run(int64_t start) {
  History::RunInfo run;
  run.StartTime = start;
  run.Criteria = "Высокие ( Loss >= 1..4 % )";
  run.LossLow = 1.0;
  run.LossHigh = 4.0;
  run.PublicIP = "203.0.113.57";
  run.Network = "203.0.113.0/24";
  run.Provider = "Example Telecom";
  return run;
}

// A small deterministic noise in [0, 1) from a number.
inline double Noise(uint64_t n) {
  n ^= n >> 33;
  n *= 0xff51afd7ed558ccdULL;
  n ^= n >> 33;
  n *= 0xc4ceb9fe1a85ec53ULL;
  n ^= n >> 33;
  return static_cast<double>(n % 100000) / 100000.0;
}

// badness 0 is a quiet trace; up to 1 a bad one (loss from hop 9 on, more delay).
inline History::TraceRecord Trace(int64_t time, int targetIndex, int hops, double badness) {
  History::TraceRecord t;
  t.Time = time;
  t.Target = targetIndex == 0 ? "eu1.game.example" : "eu2.game.example";
  t.Destination = targetIndex == 0 ? "192.0.2.10" : "192.0.2.20";
  const uint64_t seed = static_cast<uint64_t>(time) * 31 + static_cast<uint64_t>(targetIndex);
  const double lossFrom9 = badness > 0 ? std::round(4 + 20 * badness * Noise(seed)) : 0;
  for (int i = 0; i < hops; ++i) {
    History::HopRecord h;
    h.Number = i + 1;
    if (i == 0) {
      h.Host = "192.168.1.1";
    } else if (i == 1) {
      h.Host = "203.0.113.1";
      h.Name = "gw.example-telecom.net";
    } else if (i == 2) {
      h.Host = "10.20.0.1";
    } else if (i == hops - 1) {
      h.Host = t.Destination;
      h.Name = targetIndex == 0 ? "eu1.game.example" : "eu2.game.example";
    } else {
      h.Host = "198.51." + std::to_string(100 + i) + "." + std::to_string(1 + targetIndex);
      if (i % 3 == 0) h.Name = "core" + std::to_string(i) + ".transit.example";
    }
    h.Snt = 30;
    const double base = 1.0 + 2.2 * i + 3 * Noise(seed + static_cast<uint64_t>(i) * 7);
    h.Avg = base + (i >= 8 ? 35 * badness : 0);
    h.Best = h.Avg * 0.8;
    h.Wrst = h.Avg * 1.6 + 2;
    h.Last = h.Avg * (0.9 + 0.2 * Noise(seed + static_cast<uint64_t>(i)));
    h.StDev = 0.1 * h.Avg;
    // One hop now and then drops a probe of its own (a rate limit on its answers):
    // loss that stops there, below the threshold.
    if (i == 5 && Noise(seed + 99) > 0.8) h.Loss = 100.0 / 30;
    if (i >= 8) h.Loss = lossFrom9;
    t.Hops.push_back(h);
  }
  if (lossFrom9 >= 4) {
    for (int i = 8; i < hops; ++i) t.Hops[static_cast<size_t>(i)].Problem = true;
    t.TraceVerdict = History::Verdict::Further;
    t.Send = time % 3 == 0 ? History::SendOutcome::Sent : History::SendOutcome::AlreadySent;
  }
  return t;
}

// How bad the line is at a moment: an evening spell from 19:30 to 21:30 (local) on the
// days chosen, and otherwise a quiet line.
inline double EveningBadness(int64_t time, int64_t dayStart, bool badEvening) {
  if (!badEvening) return 0;
  const int64_t second = time - dayStart;
  const int64_t from = 19 * 3600 + 30 * 60;
  const int64_t to = 21 * 3600 + 30 * 60;
  if (second < from || second >= to) return 0;
  const double phase = static_cast<double>(second - from) / static_cast<double>(to - from);
  return std::sin(phase * 3.14159265358979);
}

}  // namespace HistorySample
