#include <gtest/gtest.h>

#include "support/FuzzReplay.h"

MTRK_FUZZ_REPLAY_DECLARE(ipinfo_service1);
MTRK_FUZZ_REPLAY_DECLARE(ipinfo_service2);
MTRK_FUZZ_REPLAY_DECLARE(ipinfo_service3);
MTRK_FUZZ_REPLAY_DECLARE(networkdb_reply);
MTRK_FUZZ_REPLAY_DECLARE(networkdb_cache);
MTRK_FUZZ_REPLAY_DECLARE(report_reply);
MTRK_FUZZ_REPLAY_DECLARE(report_form);
MTRK_FUZZ_REPLAY_DECLARE(crowd_reply);
MTRK_FUZZ_REPLAY_DECLARE(version_file);

TEST(FuzzReplay, AddressServiceReplies) {
  MTRK_FUZZ_REPLAY(ipinfo_service1);
  MTRK_FUZZ_REPLAY(ipinfo_service2);
  MTRK_FUZZ_REPLAY(ipinfo_service3);
}

TEST(FuzzReplay, NetworkDatabaseReplyAndCache) {
  MTRK_FUZZ_REPLAY(networkdb_reply);
  MTRK_FUZZ_REPLAY(networkdb_cache);
}

TEST(FuzzReplay, ReportServerReply) { MTRK_FUZZ_REPLAY(report_reply); }

TEST(FuzzReplay, ReportForm) { MTRK_FUZZ_REPLAY(report_form); }

TEST(FuzzReplay, CrowdReply) { MTRK_FUZZ_REPLAY(crowd_reply); }

TEST(FuzzReplay, VersionFile) { MTRK_FUZZ_REPLAY(version_file); }
