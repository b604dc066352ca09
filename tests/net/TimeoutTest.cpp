/*
 * Checks that each network exchange the program makes (reachability probe, form post, report
 * sending and public-address lookup) gives up against a server that accepts connections but never
 * answers. All four calls run at once through Timed, so the test waits about one time-out instead
 * of four. Every setting they read is pointed at the silent server before any call starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "net/Http.h"
#include "net/NetTestEnv.h"
#include "net/ProblemReport.h"
#include "net/PublicIPInfo.h"
#include "net/ReportSending.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
auto Timed(F f) {
  // Runs f on its own thread and yields a future of the pair (f's result, elapsed seconds as a
  // double). For example, a call returning after 10.02 s gives {result, 10.02}. f is copied into
  // the task, but anything f captures by reference must outlive the future.
  return std::async(std::launch::async, [f] {
    const auto start = Clock::now();
    auto result = f();
    return std::make_pair(result, std::chrono::duration<double>(Clock::now() - start).count());
  });
}

// Each exchange below waits out its 10-second time-out, so they run side by side.
TEST(Timeout, ServerThatNeverAnswersFailsEachExchangeAfterItsTimeOut) {
  NetTest::SettingsGuard guard;
  TestSupport::BlackHoleServer hole;
  TestSupport::TempDir data;
  // Every URL the calls may use goes to the same black hole, and the data folder is an empty
  // temporary one, so the check below can show nothing was written.
  App::RunOptions().ReportURL = hole.Url("/submit");
  App::RunOptions().CheckPubHosts = false;
  App::RunOptions().DataDir = data.Dir();
  App::Services().NetworkDbURL = hole.Url("/api/ip-info");

  auto head = Timed([&] { return Net::IsUrlReachable(hole.Url()); });
  auto post = Timed([&] { return Net::HttpPostForm(hole.Url(), "a=1").Status; });
  auto report = Timed([] { return SendReportNow("h", "t"); });
  auto lookup = Timed([] {
    Net::PublicCIDRInfo info;
    info.ip = "5.6.7.8";
    Net::LookupPublicCIDRInfo(info, "5.6.7.8", App::Services(), App::RunOptions().DataDir);
    return info.cidr;
  });

  const auto [reachable, headSeconds] = head.get();
  EXPECT_FALSE(reachable);
  // The bound is a little under 10 s, so small timing differences pass while a call that failed at
  // once, long before its time-out, does not.
  EXPECT_GE(headSeconds, 9.5) << "the probe gives up only after its time-out";
  const auto [status, postSeconds] = post.get();
  // A post that gets no answer is reported with status 500.
  EXPECT_EQ(status, 500);
  EXPECT_GE(postSeconds, 9.5);
  EXPECT_EQ(report.get().first,
            "<span style=\"color:#FF0000;\">Отчёт не отправлен</span>\r\n"
            "<span style=\"color:#FF0000;\">500\r\n</span>\r\n\r\n");
  EXPECT_EQ(lookup.get().first, "");
  EXPECT_TRUE(std::filesystem::is_empty(data.Path())) << "nothing is cached for no answer";
  // One connection per exchange: 4 shows that each call reached the server rather than failing
  // before it connected.
  EXPECT_EQ(hole.ConnectionCount(), 4u);
}

}  // namespace
