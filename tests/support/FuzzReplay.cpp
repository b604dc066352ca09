/*
 * Gathers a fuzz target's inputs from its seed corpus and its regression folder and feeds each one
 * to the target's harness inside gtest, expecting a zero return. FuzzInputs adds the seed folder
 * before the regression folder, and ReplayFuzzInputs calls a target's init function at most once
 * per process before any replay.
 */
#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/TempDir.h"

namespace TestSupport {

namespace {

void AddFolder(const std::filesystem::path& folder, const std::string& kind,
               std::vector<FuzzInput>& inputs) {
  std::error_code ec;
  // A missing or unreadable folder adds nothing, so a target without regressions contributes only
  // its seeds.
  if (!std::filesystem::is_directory(folder, ec)) return;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Sorting by full path makes the replay order independent of directory listing order.
  std::sort(files.begin(), files.end());
  for (const auto& file : files)
    inputs.push_back({kind + "/" + file.filename().string(), ReadFile(file)});
}

}  // namespace

std::vector<FuzzInput> FuzzInputs(const std::string& target) {
  const std::filesystem::path fixtures(MTRK_TEST_FIXTURES);
  std::vector<FuzzInput> inputs;
  AddFolder(fixtures.parent_path().parent_path() / "fuzz" / "corpus" / target, "seed", inputs);
  AddFolder(fixtures / "fuzz-regressions" / target, "regression", inputs);
  return inputs;
}

size_t ReplayFuzzInputs(const std::string& target, int (*harness)(const uint8_t*, size_t),
                        int (*init)(int*, char***)) {
  if (init) {
    // Remembers which init functions have run, so replaying the same target twice calls init once;
    // init always receives argc 0 and a null argv.
    static std::vector<int (*)(int*, char***)> initialised;
    if (std::find(initialised.begin(), initialised.end(), init) == initialised.end()) {
      int argc = 0;
      char** argv = nullptr;
      init(&argc, &argv);
      initialised.push_back(init);
    }
  }
  const std::vector<FuzzInput> inputs = FuzzInputs(target);
  size_t seeds = 0;
  for (const FuzzInput& input : inputs) {
    SCOPED_TRACE(target + ": " + input.Name);
    // Only names starting with "seed/" count toward the result; regression inputs run but add
    // nothing.
    seeds += input.Name.rfind("seed/", 0) == 0;
    EXPECT_EQ(harness(reinterpret_cast<const uint8_t*>(input.Bytes.data()), input.Bytes.size()), 0);
  }
  return seeds;
}

}  // namespace TestSupport
