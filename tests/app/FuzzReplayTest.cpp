/*
 * Registers two gtest cases, each running MTRK_FUZZ_REPLAY over a target declared just below.
 */
#include <gtest/gtest.h>

#include "support/FuzzReplay.h"

MTRK_FUZZ_REPLAY_DECLARE(command_line);
MTRK_FUZZ_REPLAY_DECLARE(tidy_names);

TEST(FuzzReplay, CommandLineAndItsFiles) { MTRK_FUZZ_REPLAY(command_line); }

TEST(FuzzReplay, TidyOfResultFileNames) { MTRK_FUZZ_REPLAY(tidy_names); }
