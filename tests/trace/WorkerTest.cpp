/*
 * Drives whole runs of Trace::TMTRThread and checks every step it hands the window, through
 * RecordingSteps. Outline gives step names, with "Show:" before a shown caption. Events carry the
 * lines handed over at each step, indexed like Outline. ConsoleLines gathers all the printed
 * lines. Each fixture runs on loopback HTTP servers for the public sites, the IP-information
 * service, the network database and report posts, plus a refused port and an mtr in the exe folder
 * that prints a fixture report per target name. The tests pin the exact console text and step
 * order, what is posted, the marker and cache files written, how a stop at each stage ends the
 * run, and that a run keeps the options it started with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <thread>

#include "app/CurrentValues.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"
#include "trace/HopAnalysis.h"
#include "trace/TMTRThread.h"
#include "trace/TraceTestSupport.h"
#include "trace/WorkerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using TraceTest::Contains;
using TraceTest::FindPrefix;
using Lines = std::vector<std::string>;

// The start-up blocks (probe heading, address, trace header) use 52 dashes; the cycle block and
// each target's opening use 53.
const std::string kDashes52(52, '-');
const std::string kDashes53(53, '-');
// Every run's first step shows this caption before any probing.
const std::string kFirstCaption = "Show:Здесь будет отображаться текущий объект";

// Each field is printed in the address block in this key order; country_eu false prints as
// "False". cidr, first_ip and last_ip come from the network database, not from this reply.
const char* const kIpInfoReply =
    R"({"ip":"5.6.7.8","country":"Testland","country_iso":"TL","country_eu":false,)"
    R"("region_name":"Region","region_code":"RG","zip_code":"101000","city":"Testgrad",)"
    R"("latitude":55.75,"longitude":37.6173,"time_zone":"Europe/Test","asn":"AS64500",)"
    R"("asn_org":"User ISP","hostname":"host.user.test"})";

// A whole run against loopback services: public sites, the IP-information service,
// the network database and the report server all on 127.0.0.1, and a fake mtr that
// prints fixture reports.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App::SetExeDir(m_exeDir.Dir());
    std::filesystem::create_directories(App::RunOptions().DataDir);
    TraceTest::WriteFakeMtr(m_exeDir.Dir());

    auto& options = App::RunOptions();
    options.LossLow = 1.0f;
    options.LossHigh = 4.0f;
    options.SendReport = true;
    options.ForceSendReport = false;
    options.CheckPubHosts = true;
    options.QueryPublicIP = true;
    options.CycleCount = 0;
    options.CyclesLeft = 0;
    options.ReportURL = m_reportServer.Url();

    auto& services = App::Services();
    // Only the first of six sites answers. Probing stops at the first answer, so a normal run
    // hands over exactly one probe line.
    services.PublicSites = {m_site.Url(""),    m_refused.Url(""), m_refused.Url(""),
                            m_refused.Url(""), m_refused.Url(""), m_refused.Url("")};
    services.IPInfoService1URL = m_ipInfo.Url("/json");
    services.IPInfoService2URL = m_refused.Url("/json");
    services.IPInfoService3URL = m_refused.Url("/");
    services.NetworkDbURL = m_networkDb.Url();
  }

  std::shared_ptr<Trace::TMTRThread> MakeWorker(const Lines& targets) {
    return MakeWorker(targets, m_steps);
  }

  // MaxSnt 10 appears in the printed command line as "-c 10".
  std::shared_ptr<Trace::TMTRThread> MakeWorker(
      const Lines& targets, const std::shared_ptr<TraceTest::RecordingSteps>& steps) {
    auto worker = Trace::TMTRThread::Create(steps, App::CurrentRunValues());
    worker->Targets = targets;
    worker->MaxSnt = 10;
    worker->Criteria = "Высокие ( Loss >= 1..4 % )";
    worker->SetNameResolver(TraceTest::FakeName);
    return worker;
  }

  // The lines handed over by the event at index, or empty.
  Lines HandedAt(size_t index) const {
    auto events = m_steps->Events();
    // An index past the end gives an empty list, so a short run fails the comparison instead of
    // reading out of range.
    return index < events.size() ? events[index].Lines : Lines{};
  }

  TraceTest::OptionsGuard m_guard;
  TestSupport::TempDir m_exeDir;
  TestSupport::HttpServer m_site{[](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("welcome", "text/html");
    });
  }};
  TestSupport::RefusedPort m_refused;
  TestSupport::HttpServer m_ipInfo{[](httplib::Server& s) {
    s.Get("/json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kIpInfoReply, "application/json");
    });
  }};
  TraceTest::NetworkDb m_networkDb{TraceTest::DefaultNetworks()};
  TraceTest::ReportServer m_reportServer;
  std::shared_ptr<TraceTest::RecordingSteps> m_steps =
      std::make_shared<TraceTest::RecordingSteps>();
};

// Right-aligns the bold name to 40 characters, tags included, to match the 40-dash column under
// the server heading, then adds the status and a trailing space. For example, "x" becomes
// "<b>x</b>" (8 characters) after 32 spaces. A longer name gets no padding.
std::string ProbeLine(const std::string& site, bool answered) {
  const std::string bold = "<b>" + site + "</b>";
  const std::string status = answered ? "<span style=\"color:#269926;\">Доступен</span>"
                                      : "<span style=\"color:#FF0000;\">Не доступен</span>";
  return std::string(bold.size() < 40 ? 40 - bold.size() : 0, ' ') + bold + " " + status + " ";
}

// With no targets the run still probes, shows the address and prints the trace header. Outline:
// caption, five batches (probe heading, one probe line, probe verdict, address, trace header), the
// no-problems indicator and RunFinished, with no per-target steps.
TEST_F(WorkerTest, EmptyTargetListGivesCheckAddressAndHeaderThenFinishes) {
  MakeWorker({})->Execute();

  EXPECT_EQ(m_steps->Outline(),
            (Lines{kFirstCaption, "AppendPendingLines", "AppendPendingLines", "AppendPendingLines",
                   "AppendPendingLines", "AppendPendingLines", "ShowNoProblemsIndicator",
                   "RunFinished"}));
  EXPECT_EQ(HandedAt(1), (Lines{"", kDashes52, "Старт проверки доступности публичных серверов", "",
                                "                                  Сервер Статус",
                                "---------------------------------------- -----------"}));
  // The first site answered: exactly one probe line.
  EXPECT_EQ(HandedAt(2), Lines{ProbeLine(m_site.Url(""), true)});
  EXPECT_EQ(HandedAt(3),
            (Lines{"", "<span style=\"color:#269926;\">Проблем не обнаружено</span>", ""}));

  // Keys are right-aligned to 12 characters before " : ". The network values come from
  // DefaultNetworks, and last_ip is whatever that fixture returns.
  const Lines address = HandedAt(4);
  const Lines expectedAddress = {
      kDashes52,
      " <b>Информация о публичном адресе и об ISP:</b>",
      kDashes52,
      "          ip : 5.6.7.8",
      "        cidr : 5.6.0.0/16",
      "    first_ip : 5.6.0.0",
      "     last_ip : last-of-5.6.0.0/16",
      "     country : Testland",
      " country_iso : TL",
      "  country_eu : False",
      " region_name : Region",
      " region_code : RG",
      "    zip_code : 101000",
      "        city : Testgrad",
      "    latitude : 55.75",
      "   longitude : 37.6173",
      "   time_zone : Europe/Test",
      "         asn : AS64500",
      "     asn_org : User ISP",
      "    hostname : host.user.test",
      kDashes52,
      "",
  };
  EXPECT_EQ(address, expectedAddress);
  // The criteria line prints LossLow and LossHigh with one decimal: 1.0f and 4.0f give "1.0..4.0
  // %".
  EXPECT_EQ(
      HandedAt(5),
      (Lines{kDashes52,
             "<h3><span style=\"color:#000000;background:#FFCC66;\"> <b>Старт трассировки "
             "выбранных объектов</b> </span></h3>",
             kDashes52, "Критерии качества:", "(Loss) Потерь не более   : 1.0..4.0 %", "", ""}));
}

// With every site refused the run prints the heading, six failed probe lines and the problem
// notice, then finishes. There is no address block, the target is never traced, and neither
// indicator is shown.
TEST_F(WorkerTest, AllSitesFailingEndsTheRunEarly) {
  App::Services().PublicSites = Lines(6, m_refused.Url(""));
  MakeWorker({"clean"})->Execute();

  Lines expected = {kFirstCaption, "AppendPendingLines"};
  for (int i = 0; i < 6; ++i) expected.push_back("AppendPendingLines");
  expected.push_back("AppendPendingLines");
  expected.push_back("RunFinished");
  EXPECT_EQ(m_steps->Outline(), expected);
  for (size_t i = 2; i < 8; ++i) EXPECT_EQ(HandedAt(i), Lines{ProbeLine(m_refused.Url(""), false)});
  EXPECT_EQ(HandedAt(8),
            (Lines{"", "<span style=\"color:#FF0000;\">Обнаружена проблема</span>:",
                   "Без доступа в Интернет или высокая задержка",
                   "преобразования имён хостов в IP адреса", "(свыше 60 секунд)!",
                   "Попробуйте отключить опцию \"Проверка доступности публичных серверов\"", ""}));
}

// Five refusals followed by an answer from the sixth site put probe lines at events 2..7 and the
// no-problems verdict at 8, and the run carries on to its end.
TEST_F(WorkerTest, LastSiteAnsweringAfterFiveFailuresLetsTheRunGoOn) {
  App::Services().PublicSites = {m_refused.Url(""), m_refused.Url(""), m_refused.Url(""),
                                 m_refused.Url(""), m_refused.Url(""), m_site.Url("")};
  MakeWorker({})->Execute();
  EXPECT_EQ(HandedAt(7), Lines{ProbeLine(m_site.Url(""), true)});
  EXPECT_EQ(HandedAt(8),
            (Lines{"", "<span style=\"color:#269926;\">Проблем не обнаружено</span>", ""}));
  EXPECT_EQ(m_steps->Outline().back(), "RunFinished");
}

// CycleCount and CyclesLeft of 3 add the cycle block at event 6, showing cycle 1 of 3.
TEST_F(WorkerTest, ProblemTargetIsTracedReportedAndListed) {
  auto& options = App::RunOptions();
  options.CycleCount = 3;
  options.CyclesLeft = 3;
  MakeWorker({"public-middle", "clean", "unreadable"})->Execute();

  const Lines outline = m_steps->Outline();
  // Each target gets its caption and an opening batch. public-middle then shows the problem
  // indicator and a send caption before its table batch. clean and unreadable hand their table in
  // a second batch. The summary is the last batch before RunFinished.
  const Lines expectedOutline = {
      kFirstCaption,        "AppendPendingLines", "AppendPendingLines",    "AppendPendingLines",
      "AppendPendingLines", "AppendPendingLines", "AppendPendingLines",  // cycle block
      "Show:public-middle", "AppendPendingLines", "ShowProblemsIndicator", "Show:Отправка отчёта",
      "AppendPendingLines", "Show:clean",         "AppendPendingLines",    "AppendPendingLines",
      "Show:unreadable",    "AppendPendingLines", "AppendPendingLines",
      "AppendPendingLines",  // summary
      "RunFinished"};
  ASSERT_EQ(outline, expectedOutline);

  EXPECT_EQ(HandedAt(6),
            (Lines{kDashes53, "<b>Активирован режим работы в цикле</b>",
                   "Текущий цикл <span style=\"color:#67E667;\">1</span> [ всего <span "
                   "style=\"color:#269926;\">3</span> ]",
                   "", ""}));
  // The opening starts with CRLF and 53 dashes. "Итерация" counts targets: the stop test below
  // sees "2 из 3" for the second of three targets.
  EXPECT_EQ(HandedAt(8),
            (Lines{"\r\n" + kDashes53, "              Итерация : 1 из 3",
                   "     Коммандная строка : mtr -4 -n -r -w -c 10 -j public-middle"}));

  // public-middle's table arrives only after the send caption, in one batch with the send outcome
  // line, which the block must already contain.
  const Lines block = HandedAt(11);
  const Lines head = {
      "Публичный IP источника : 5.6.7.8",     "CIDR источника         : 5.6.0.0/16",
      "FirstIP источника      : 5.6.0.0",     "LastIP источника       : last-of-5.6.0.0/16",
      "Имя источника          : client.test", "Объект трассировки     : public-middle"};
  ASSERT_GT(block.size(), 11u);
  EXPECT_EQ(Lines(block.begin(), block.begin() + 6), head);
  // The date line carries the run's time, so only its label is compared.
  EXPECT_EQ(block[6].rfind("Дата трассировки       : ", 0), 0u);
  EXPECT_EQ(Lines(block.begin() + 7, block.begin() + 11),
            (Lines{"Критерии качества сети : Высокие ( Loss >= 1..4 % )",
                   "Версия mtr-korvane     : 0.1.0.141", "Режим ForceSendReport  : Off", ""}));
  // The problem target's heading has a wider Host column than the bare heading printed for an
  // unreadable report.
  EXPECT_EQ(block[11], "     Host           Loss%    Snt ");
  EXPECT_TRUE(Contains(block,
                       "<span style=\"color:#FFFFFF;background:#990000;\">#   3 Loss: 6.0% "
                       "11.0.0.1 <small>(core.isp-b.test)</small></span>"));
  // The reply; the verdict of a problem further out with the report's outcome; what
  // reached the target with the note for hop 3, its empty line, and the empty line that
  // ends every target. Every line the program adds fits the console's fixed texts.
  ASSERT_GT(block.size(), 22u);
  // Counting from the end: the 12th line from last is the send outcome, followed by the 11 fixed
  // lines of the verdict, the target summary and the note on hop 3.
  EXPECT_EQ(block[block.size() - 12].rfind("<span style=\"color:#269926;\">Отчёт отправлен", 0),
            0u);
  const std::string green = "<span style=\"color:#67E667;\">";
  EXPECT_EQ(Lines(block.end() - 11, block.end()),
            (Lines{"", "Проблема дальше сети вашего провайдера:", "отчёт о ней отправлен.", "",
                   "Итог до цели: потери 0.0 %, задержка 1.5 мс",
                   "(мин. 1.0, макс. 2.0, разброс 0.2)",
                   green + "Узел 3: потери на нём не доходят до цели.</span>",
                   green + "Вероятно, узел ограничивает ответы на пакеты</span>",
                   green + "трассировки; обычно это не влияет на соединение.</span>", "", ""}));

  // Exactly one post, for the problem target, whose text begins with the head lines joined by
  // CRLF. The user-only lines (send outcome, target summary, hop note, verdict) must not reach the
  // server.
  auto posts = m_reportServer.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Host, "public-middle");
  EXPECT_EQ(posts[0].Text.rfind("Публичный IP источника : 5.6.7.8\r\nCIDR источника", 0), 0u);
  EXPECT_EQ(posts[0].Text.find("Отчёт отправлен"), std::string::npos);
  // What reached the target is told to the user only.
  EXPECT_EQ(posts[0].Text.find("Итог до цели"), std::string::npos);
  EXPECT_EQ(posts[0].Text.find("Узел 3:"), std::string::npos);
  EXPECT_EQ(posts[0].Text.find("Проблема дальше"), std::string::npos);

  // A report that cannot be read: the bare table heading, the red line, the empty end line.
  EXPECT_EQ(
      HandedAt(17),
      (Lines{"     Host    Loss%    Snt ", "",
             "<span style=\"color:#FF0000;\">Отчёт mtr не прочитан: нет данных об узлах</span>",
             ""}));

  // The summary lists only public-middle; clean and the unreadable target are not problems.
  EXPECT_EQ(HandedAt(18),
            (Lines{kDashes53,
                   "<span style=\"color:#FFFFFF;background:#990000;\"> Обнаружены проблемы для "
                   "объектов: </span>",
                   "<span style=\"color:#FF0000;\">public-middle</span>", ""}));
}

TEST_F(WorkerTest, StopDuringSecondOfThreeTargetsEndsWithoutSummaryOrFinish) {
  // RequestStop is called from inside the step hook, on the worker's thread, right after
  // first-and-last's caption is shown.
  m_steps->AfterStep = [](Trace::TMTRThread& worker, const TraceTest::StepEvent& event) {
    if (event.Step == "ShowCurrentObject" && event.CurrentObject == "first-and-last")
      worker.RequestStop();
  };
  MakeWorker({"public-middle", "first-and-last", "clean"})->Execute();

  const Lines outline = m_steps->Outline();
  EXPECT_FALSE(Contains(outline, "Show:clean"));
  EXPECT_FALSE(Contains(outline, "RunFinished"));
  // The third target's opening never appears, so the loop ends at the stop.
  EXPECT_EQ(FindPrefix(m_steps->ConsoleLines(), "              Итерация : 3"), -1);
  EXPECT_FALSE(
      Contains(m_steps->ConsoleLines(),
               "<span style=\"color:#FFFFFF;background:#990000;\"> Обнаружены проблемы для "
               "объектов: </span>"));
  // The stopped target's opening went out, its table did not.
  EXPECT_NE(FindPrefix(m_steps->ConsoleLines(), "              Итерация : 2 из 3"), -1);
  // The stopped target printed its opening but never its table.
  EXPECT_EQ(FindPrefix(m_steps->ConsoleLines(), "Объект трассировки     : first-and-last"), -1);
  // The one post is public-middle's, sent before the stop.
  EXPECT_EQ(m_reportServer.Posts().size(), 1u);
  // The stopped target's opening is the last step: its mtr is not started.
  EXPECT_EQ(outline.back(), "AppendPendingLines");
  // FakeMtrCalls lists the targets mtr was run for, in order. first-and-last is missing, so the
  // stop kept its mtr from starting.
  EXPECT_EQ(TraceTest::FakeMtrCalls(m_exeDir.Dir()), Lines{"public-middle"});
}

TEST_F(WorkerTest, PublicAddressNotFoundIsShownAndTheRunGoesOn) {
  // Services 2 and 3 already point at the refused port, so refusing service 1 leaves no public
  // address.
  App::Services().IPInfoService1URL = m_refused.Url("/json");
  MakeWorker({"clean"})->Execute();

  EXPECT_EQ(
      HandedAt(4),
      (Lines{kDashes52, " <b>Информация о публичном адресе и об ISP:</b>", kDashes52,
             "<span style=\"color:#FF0000;\">Обнаружена проблема</span>:",
             "Без доступа в Интернет или высокая задержка",
             "преобразования имён хостов в IP адреса", "(свыше 60 секунд)!",
             "<span style=\"color:#FF0000;\">Публичный IP не определён</span>", kDashes52, ""}));
  const Lines lines = m_steps->ConsoleLines();
  // Without a public address the target's head drops the IP and CIDR lines but keeps FirstIP and
  // LastIP with empty values.
  EXPECT_EQ(FindPrefix(lines, "Публичный IP источника"), -1);
  EXPECT_EQ(FindPrefix(lines, "CIDR источника"), -1);
  EXPECT_TRUE(Contains(lines, "FirstIP источника      : "));
  EXPECT_TRUE(Contains(lines, "LastIP источника       : "));
  EXPECT_EQ(m_steps->Outline().back(), "RunFinished");
}

TEST_F(WorkerTest, MtrThatCannotStartEndsTheRunInOrder) {
  const std::string program = m_exeDir.Dir() + "mtr/mtr";
  // Mode 0644 leaves mtr in place but unable to start.
  chmod(program.c_str(), 0644);  // present but not executable
  MakeWorker({"clean", "public-middle"})->Execute();

  const Lines outline = m_steps->Outline();
  ASSERT_GE(outline.size(), 4u);
  // The last four steps are clean's opening, the failure notice, the trace-failed indicator and
  // RunFinished. public-middle is never shown, so the first failed start ends the run.
  EXPECT_EQ(Lines(outline.end() - 4, outline.end()),
            (Lines{"AppendPendingLines", "AppendPendingLines", "ShowTraceFailedIndicator",
                   "RunFinished"}));
  EXPECT_FALSE(Contains(outline, "Show:public-middle"));
  const Lines notice = HandedAt(outline.size() - 3);
  ASSERT_FALSE(notice.empty());
  EXPECT_EQ(notice[0],
            "<span style=\"color:#FF0000;\">Не удалось запустить mtr: " + program + "</span>");
  // Beyond its first line, the notice must also carry the install hint somewhere.
  EXPECT_NE(FindPrefix(notice, "Установите mtr командой: sudo apt install mtr-tiny"), -1);
}

TEST_F(WorkerTest, NumbersPrintWithPointUnderRussianLocale) {
  // setlocale's returned string may be overwritten by the next call, so it is copied before
  // switching.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr)
    GTEST_SKIP() << "ru_RU.UTF-8 is not installed";
  App::RunOptions().CheckPubHosts = false;
  // The locale is restored right after the run, before any check, so a failed expectation cannot
  // leave later tests under ru_RU. Under that locale C formatting would use a decimal comma, yet
  // every figure must still print with a point.
  MakeWorker({"middle-exactly-high"})->Execute();
  std::setlocale(LC_ALL, saved.c_str());

  const Lines lines = m_steps->ConsoleLines();
  EXPECT_TRUE(Contains(lines, "(Loss) Потерь не более   : 1.0..4.0 %"));
  EXPECT_TRUE(Contains(lines, "    latitude : 55.75"));
  EXPECT_NE(
      FindPrefix(lines, "<span style=\"color:#FFFFFF;background:#990000;\">#   3 Loss: 4.0% "), -1);
}

// The worker must run on its own thread and be released once finished. After the test drops its
// shared_ptr, the weak_ptr expires only when the thread lets go of the last reference. Expiry is
// polled up to 200 × 50 ms, 10 s in all.
TEST_F(WorkerTest, StartedWorkerRunsOnItsOwnThreadAndFreesItself) {
  App::RunOptions().CheckPubHosts = false;
  App::RunOptions().QueryPublicIP = false;
  auto worker = MakeWorker({"clean"});
  std::weak_ptr<Trace::TMTRThread> watch = worker;
  worker->Start();
  worker.reset();  // the window forgets it; the thread keeps it alive

  ASSERT_TRUE(m_steps->WaitFinished(30));
  for (int i = 0; i < 200 && !watch.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(watch.expired());
  // Every recorded step came from a thread other than the test's.
  for (const auto& event : m_steps->Events()) EXPECT_NE(event.Thread, std::this_thread::get_id());
  // Two captions are shown: the first caption and clean's.
  EXPECT_EQ(m_steps->Count("ShowCurrentObject"), 2u);
}

// A stop that arrives while the problem hop's network is looked up (after mtr has
// ended) leaves nothing behind: no marker, no post, no cache file of that lookup.
TEST_F(WorkerTest, StopDuringTheProblemHopsLookupWritesAndPostsNothing) {
  auto worker = MakeWorker({"public-middle", "clean"});
  m_networkDb.BeforeAnswer = [&worker](const std::string& ip) {
    if (ip == "11.0.0.1") worker->RequestStop();
  };
  worker->Execute();

  const std::string dataDir = App::RunOptions().DataDir;
  EXPECT_TRUE(m_reportServer.Posts().empty());
  EXPECT_FALSE(fs::exists(Trace::ReportMarkerFile(dataDir, "public-middle")));
  EXPECT_FALSE(fs::exists(dataDir + "11.0.0.1.json"));
  // Lookups are cached in DataDir as "<ip>.json". The public address's cache from before the stop
  // stays, while the interrupted lookup leaves none.
  EXPECT_TRUE(fs::exists(dataDir + "5.6.7.8.json")) << "the lookup before the stop is kept";
  EXPECT_EQ(TraceTest::FakeMtrCalls(m_exeDir.Dir()), Lines{"public-middle"});
  const Lines outline = m_steps->Outline();
  EXPECT_FALSE(Contains(outline, "RunFinished"));
  EXPECT_FALSE(Contains(outline, "Show:Отправка отчёта"));
  EXPECT_EQ(FindPrefix(m_steps->ConsoleLines(), "Объект трассировки     : public-middle"), -1);
}

// What the window changes once a run has started (the stop path reloads SendReport from
// the check box, the option page unlocks) does not reach the running worker.
TEST_F(WorkerTest, RunDecidesByTheValuesItStartedWith) {
  const TestSupport::TempDir otherDataDir;
  // The case sets SendReport at the start and gives the number of posts expected.
  struct Case {
    bool SendAtStart;
    size_t Posts;
  };
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.SendAtStart ? "sending on at start" : "sending off at start");
    // Each case gets its own report server, and removing the marker keeps an earlier send from
    // turning the result into AlreadySent.
    TraceTest::ReportServer reportServer;
    auto& options = App::RunOptions();
    options.ReportURL = reportServer.Url();
    options.SendReport = c.SendAtStart;
    options.ForceSendReport = false;
    options.LossLow = 1.0f;
    options.LossHigh = 4.0f;
    const std::string dataDir = options.DataDir;
    fs::remove(Trace::ReportMarkerFile(dataDir, "public-middle"));

    auto steps = std::make_shared<TraceTest::RecordingSteps>();
    // After public-middle is shown, every option the run depends on is changed. Sending is flipped
    // and forced, the thresholds move to 40..50 (which 6.0 would not reach), and DataDir points
    // elsewhere. None of this may take effect.
    steps->AfterStep = [&](Trace::TMTRThread&, const TraceTest::StepEvent& event) {
      if (event.Step != "ShowCurrentObject" || event.CurrentObject != "public-middle") return;
      auto& later = App::RunOptions();
      later.SendReport = !c.SendAtStart;
      later.ForceSendReport = true;
      later.LossLow = 40.0f;
      later.LossHigh = 50.0f;
      later.DataDir = otherDataDir.Dir();
      later.CheckPubHosts = false;
    };
    MakeWorker({"public-middle"}, steps)->Execute();
    // Restored both for the next case and so the marker check looks in the folder the run started
    // with.
    App::RunOptions().DataDir = dataDir;

    const Lines lines = steps->ConsoleLines();
    EXPECT_TRUE(Contains(lines, "Режим ForceSendReport  : Off"));
    EXPECT_NE(FindPrefix(lines, std::string(Trace::DarkRedSpan) + "#   3 Loss: 6.0% 11.0.0.1"), -1);
    EXPECT_EQ(reportServer.Posts().size(), c.Posts);
    // The marker is written only when the report is actually sent.
    EXPECT_EQ(fs::exists(Trace::ReportMarkerFile(dataDir, "public-middle")), c.SendAtStart);
    EXPECT_TRUE(fs::is_empty(otherDataDir.Path()));
  }
}

// A stop that lands while a target is being opened (its opening lines are being
// handed over) keeps mtr from being started for it.
TEST_F(WorkerTest, StopWhileATargetIsOpenedStartsNoMtr) {
  // The stop lands while public-middle's opening is handed over, its command line being one of
  // those lines.
  m_steps->AfterStep = [](Trace::TMTRThread& worker, const TraceTest::StepEvent& event) {
    if (event.Step == "AppendPendingLines" &&
        Contains(event.Lines, "     Коммандная строка : mtr -4 -n -r -w -c 10 -j public-middle"))
      worker.RequestStop();
  };
  MakeWorker({"clean", "public-middle"})->Execute();
  // Only clean ran mtr; the stop stopped public-middle's mtr from starting.
  EXPECT_EQ(TraceTest::FakeMtrCalls(m_exeDir.Dir()), Lines{"clean"});
  EXPECT_FALSE(Contains(m_steps->Outline(), "RunFinished"));
  EXPECT_TRUE(m_reportServer.Posts().empty());
}

// A report that cannot be read, or that has no hops, says so in red right after the
// bare table heading; the run does not end with the "no problems" indicator.
TEST_F(WorkerTest, UnreadableOrEmptyReportIsToldInRed) {
  // Each of unreadable and no-hops must print the four-line block after the bare heading. Each
  // bare heading found is one block, and there must be two.
  App::RunOptions().CheckPubHosts = false;
  MakeWorker({"unreadable", "no-hops", "clean"})->Execute();

  const std::string red =
      "<span style=\"color:#FF0000;\">Отчёт mtr не прочитан: нет данных об узлах</span>";
  const std::string heading = "     Host    Loss%    Snt ";
  const Lines lines = m_steps->ConsoleLines();
  size_t blocks = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != heading) continue;
    ++blocks;
    // The check ensures four lines follow the heading before the slice is taken.
    ASSERT_LT(i + 3, lines.size());
    EXPECT_EQ(Lines(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i) + 4),
              (Lines{heading, "", red, ""}));
  }
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), red), 2);
  const Lines outline = m_steps->Outline();
  // An unreadable report blocks the no-problems indicator even though no target has a problem; the
  // run still finishes.
  EXPECT_FALSE(Contains(outline, "ShowNoProblemsIndicator"));
  EXPECT_FALSE(Contains(outline, "ShowProblemsIndicator"));
  EXPECT_EQ(outline.back(), "RunFinished");
}

// Every target the run finishes tracing ends in one result: its rows with their figures
// and problem flags, the verdict and what became of the report.
TEST_F(WorkerTest, EachTracedTargetEndsInOneResult) {
  using Trace::SendOutcome;
  using Trace::TargetVerdict;
  struct Expected {
    std::string Target;
    bool ReportRead;
    size_t Rows;
    TargetVerdict Verdict;
    SendOutcome Send;
  };
  // Each call runs the targets on a fresh RecordingSteps and collects the results in the order
  // OnTargetResult delivers them.
  auto run = [this](const Lines& targets) {
    std::vector<Trace::TargetResult> results;
    auto steps = std::make_shared<TraceTest::RecordingSteps>();
    auto worker = MakeWorker(targets, steps);
    // results is captured by reference and stays alive through Execute, which runs on this thread.
    worker->OnTargetResult = [&results](const Trace::TargetResult& r) { results.push_back(r); };
    worker->Execute();
    return results;
  };
  auto check = [](const std::vector<Trace::TargetResult>& results,
                  const std::vector<Expected>& expected) {
    ASSERT_EQ(results.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].Target);
      EXPECT_EQ(results[i].Target, expected[i].Target);
      EXPECT_TRUE(results[i].MtrStarted);
      EXPECT_EQ(results[i].ReportRead, expected[i].ReportRead);
      EXPECT_EQ(results[i].Rows.size(), expected[i].Rows);
      EXPECT_EQ(results[i].Verdict, expected[i].Verdict);
      EXPECT_EQ(results[i].Send, expected[i].Send);
    }
  };

  const auto first =
      run({"public-middle", "first-and-last", "provider-by-cidr", "clean", "unreadable"});
  // The fixture reports cover every verdict: a problem beyond the provider is FurtherOut and is
  // sent. First-and-last is Client, provider-by-cidr is Provider, and clean is None. An unreadable
  // report has no rows. Only FurtherOut needs a send.
  check(first, {{"public-middle", true, 4, TargetVerdict::FurtherOut, SendOutcome::Sent},
                {"first-and-last", true, 4, TargetVerdict::Client, SendOutcome::NotNeeded},
                {"provider-by-cidr", true, 4, TargetVerdict::Provider, SendOutcome::NotNeeded},
                {"clean", true, 4, TargetVerdict::None, SendOutcome::NotNeeded},
                {"unreadable", false, 0, TargetVerdict::None, SendOutcome::NotNeeded}});
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].Destination, "public-middle");
  ASSERT_EQ(first[0].Rows.size(), 4u);
  EXPECT_EQ(first[0].Rows[2].Host, "11.0.0.1");
  EXPECT_FLOAT_EQ(first[0].Rows[2].Loss, 6.0f);
  EXPECT_FLOAT_EQ(first[0].Rows[2].StDev, 0.25f);
  EXPECT_TRUE(first[0].Rows[2].IsProblem);
  EXPECT_FALSE(first[0].Rows[3].IsProblem);

  // The first run's send left a marker in DataDir, so the same target now gives AlreadySent and no
  // new post.
  check(run({"public-middle"}),
        {{"public-middle", true, 4, TargetVerdict::FurtherOut, SendOutcome::AlreadySent}});
  App::RunOptions().ForceSendReport = false;
  App::RunOptions().SendReport = false;
  // With sending off the outcome is Off, and no marker is written. That is why the next run of the
  // same target is not AlreadySent: it reaches the refused port and gives Failed.
  check(run({"public-middle-changed"}),
        {{"public-middle-changed", true, 4, TargetVerdict::FurtherOut, SendOutcome::Off}});
  App::RunOptions().SendReport = true;
  App::RunOptions().ReportURL = m_refused.Url("/report");
  check(run({"public-middle-changed"}),
        {{"public-middle-changed", true, 4, TargetVerdict::FurtherOut, SendOutcome::Failed}});
}

}  // namespace
