#include <gtest/gtest.h>

#include "support/FuzzReplay.h"

MTRK_FUZZ_REPLAY_DECLARE(mtr_report);

TEST(FuzzReplay, MtrReport) { MTRK_FUZZ_REPLAY(mtr_report); }
