/*
 * Declares the mtr_report and report_text fuzz targets and replays each as a test.
 */
#include <gtest/gtest.h>

#include "support/FuzzReplay.h"

MTRK_FUZZ_REPLAY_DECLARE(mtr_report);

TEST(FuzzReplay, MtrReport) { MTRK_FUZZ_REPLAY(mtr_report); }

MTRK_FUZZ_REPLAY_DECLARE(report_text);

TEST(FuzzReplay, ReportText) { MTRK_FUZZ_REPLAY(report_text); }
