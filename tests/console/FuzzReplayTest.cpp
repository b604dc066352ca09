/*
 * Hooks the console_markup fuzz target into gtest through the replay macros.
 */
#include <gtest/gtest.h>

#include "support/FuzzReplay.h"

MTRK_FUZZ_REPLAY_DECLARE(console_markup);

TEST(FuzzReplay, ConsoleMarkup) { MTRK_FUZZ_REPLAY(console_markup); }
