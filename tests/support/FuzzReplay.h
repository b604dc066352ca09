#pragma once
// The ordinary tests replay the fuzz targets' inputs: the seeds (fuzz/corpus/<target>)
// and the input of every earlier finding (tests/fixtures/fuzz-regressions/<target>).
// Each target's own harness (fuzz/*Fuzz.cpp) is compiled into the test program under
// the names below, so a replay runs exactly what the fuzzer ran, checks included; a
// broken check or a fault ends the test program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define MTRK_FUZZ_REPLAY_DECLARE(target)                                    \
  extern "C" int MtrkFuzzReplay_##target(const uint8_t* data, size_t size); \
  extern "C" __attribute__((weak)) int MtrkFuzzInit_##target(int* argc, char*** argv)

namespace TestSupport {

struct FuzzInput {
  std::string Name;  // "seed/<file>" or "regression/<file>"
  std::string Bytes;
};

// Every seed and regression input of the target, seeds first, each in file-name order.
std::vector<FuzzInput> FuzzInputs(const std::string& target);

// Runs the harness on every input; returns how many ran.
size_t ReplayFuzzInputs(const std::string& target, int (*harness)(const uint8_t*, size_t),
                        int (*init)(int*, char***));

}  // namespace TestSupport

// Replays every input of target through its harness and expects at least one seed.
#define MTRK_FUZZ_REPLAY(target)                                                                \
  EXPECT_GT(                                                                                    \
      TestSupport::ReplayFuzzInputs(#target, &MtrkFuzzReplay_##target, &MtrkFuzzInit_##target), \
      0u)
