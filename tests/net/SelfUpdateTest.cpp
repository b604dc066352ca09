/*
 * Runs RunSelfUpdate against a local HTTP server that serves ver.txt, an installer and its
 * signature, while RecordingHost records every call the update makes on the window. The fixture
 * sets the installed build and a fresh program folder, and installs a publisher key that the
 * release script makes once per process. Each test points UpdateInfoURL at its own server through
 * Serve, scripts the yes/no answers and then compares the recorded lines, button states, progress
 * and exit codes. Version-file parsing and build numbers are checked without a server. The last
 * two tests build a real installer with makeself, sign it and watch what gets started and what
 * survives in the program folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "app/CurrentValues.h"
#include "app/RunOptions.h"
#include "app/Services.h"
#include "base/Text.h"
#include "net/NetTestEnv.h"
#include "net/SelfUpdate.h"
#include "support/HttpServers.h"
#include "support/ReadOnlyFolder.h"
#include "support/Shell.h"
#include "support/TempDir.h"

using namespace Net;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Two parent_path steps up from the fixtures folder give the source root, where scripts/ and
// packaging/ are read.
const fs::path kSourceDir = fs::path(MTRK_TEST_FIXTURES).parent_path().parent_path();
// These lines are compared exactly with what RunSelfUpdate appends, so kInstallLine keeps the two
// spaces after Install.
const std::string kStart = "Запуск проверки наличия новой версии";
const std::string kUnavailable = "Сервер недоступен. Обновление невозможно";
const std::string kUpToDate = "Актуальная версия. Обновление не требуется";
const std::string kInstallLine = "На сервере обнаружена новая версия Install  : 0.1.0.142";
const std::string kLoading = "Загрузка новой версии Install 0.1.0.142";
const std::string kFailed = "Ошибка загрузки";
// The site answers only this name and this name plus ".sig"; any other file gets 404.
const std::string kInstallerName = "mtrkorvane-setup.run";

// The window as the update check sees it: everything recorded, the questions answered
// from a script.
class RecordingHost : public IUpdateHost, public IProgress {
 public:
  std::vector<std::string> Lines;
  std::vector<std::pair<std::string, std::string>> Questions;
  std::deque<bool> Answers;
  std::vector<bool> ButtonStates;
  std::vector<int> StepPositions;
  std::vector<int> ExitCodes;
  int ConsolePageShown = 0;
  int ProgressReports = 0;
  int32_t LastProgressTotal = 0;

  void SetUpdateButtonEnabled(bool enabled) override { ButtonStates.push_back(enabled); }
  void ShowConsolePage() override { ++ConsolePageShown; }
  void AppendLine(const std::string& entry) override {
    // Once ExitProcess has been recorded, any further line fails the test: handing over to the
    // installer must be the last thing the update does.
    EXPECT_TRUE(ExitCodes.empty()) << "a line after the end of the program: " << entry;
    Lines.push_back(entry);
  }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    Questions.emplace_back(caption, text);
    // A question with no scripted answer fails the test and is answered no, so the run finishes on
    // the refusing path instead of stopping.
    if (Answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void SetStepProgressPosition(int position) override { StepPositions.push_back(position); }
  // The host is its own progress sink, so download progress lands in ProgressReports and
  // LastProgressTotal.
  IProgress* Progress() override { return this; }
  // The code is only recorded, so the test process keeps running and can still inspect files after
  // a successful hand-over.
  void ExitProcess(int code) override { ExitCodes.push_back(code); }
  void ReportProgress(const std::string&, int32_t, int32_t total) override {
    ++ProgressReports;
    LastProgressTotal = total;
  }
  // An empty record counts as disabled; otherwise only the last recorded state matters.
  bool ButtonEnabledAtEnd() const { return !ButtonStates.empty() && ButtonStates.back(); }
};

// The update server: ver.txt, the installer and its signature, each with a status.
struct UpdateSite {
  // Each status defaults to 200. Any other status is sent with no body.
  int VersionStatus = 200;
  std::string VersionText;
  int InstallerStatus = 200;
  std::string Installer;
  int SignatureStatus = 200;
  std::string Signature;

  // The server thread appends to Targets while the test thread may read it, so both sides take
  // this lock.
  mutable std::mutex Mutex;
  std::vector<std::string> Targets;  // request targets with their queries

  TestSupport::HttpServer::Setup Handlers() {
    return [this](httplib::Server& s) {
      // One route catches every file under the folder, and the captured name picks the reply.
      s.Get("/soft/mtrkorvane/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
        {
          // The full target, query included, is stored before replying, so tests can count
          // requests and check the query.
          std::lock_guard<std::mutex> lock(Mutex);
          Targets.push_back(req.target);
        }
        const std::string name = req.matches[1];
        // Shared by the installer and its signature: only a 200 reply carries content.
        auto answer = [&res](int status, const std::string& body) {
          res.status = status;
          if (status == 200) res.set_content(body, "application/octet-stream");
        };
        if (name == "ver.txt") {
          res.status = VersionStatus;
          if (VersionStatus == 200) res.set_content(VersionText, "text/plain");
        } else if (name == kInstallerName) {
          answer(InstallerStatus, Installer);
        } else if (name == kInstallerName + ".sig") {
          answer(SignatureStatus, Signature);
        } else {
          res.status = 404;
        }
      });
    };
  }
};

using TestSupport::RunShell;

std::string Quote(const std::string& s) { return TestSupport::ShellQuote(s); }

// A publisher key made with the release script; Sign() signs like a release.
class ReleaseKey {
 public:
  // In keygen mode the script prints the public key on stdout; the trimmed output becomes Public.
  explicit ReleaseKey(const fs::path& dir) : m_key(dir / "release-key.pem") {
    const auto r = RunShell(Quote((kSourceDir / "scripts/sign-release.sh").string()) + " keygen " +
                            Quote(m_key) + " 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    m_public = Base::Trim(r.text);
  }
  const std::string& Public() const { return m_public; }
  // Writes the content beside the key, signs it in the script's sign mode and reads back file.sig.
  // The script echoes the public key, and checking that echo against m_public confirms the same
  // key signed. Each call overwrites the same to-sign file.
  std::string Sign(const std::string& content) const {
    const fs::path file = m_key.parent_path() / "to-sign";
    WriteFile(file, content);
    const auto r = RunShell(Quote((kSourceDir / "scripts/sign-release.sh").string()) + " sign " +
                            Quote(m_key) + " " + Quote(file) + " 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Base::Trim(r.text), m_public);
    return ReadFile(file.string() + ".sig");
  }

 private:
  fs::path m_key;
  std::string m_public;
};

// Polls every 100 ms. done is checked at least once even with a zero limit, and the function
// returns false only after the deadline has passed with done still false.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  // Build 141 is installed, so 142 on the server is newer by build number. DownloadDir is created
  // so that downloads have a folder and DownloadFolder can list it.
  void SetUp() override {
    App::RunOptions().AppVersion = "0.1.0.141";
    App::SetExeDir(m_exeDir.Dir());
    fs::create_directories(App::RunOptions().DownloadDir);
    App::Services().UpdatePublicKey = Key().Public();
  }

  // Function-local statics make one key and one folder per process, so keygen runs once for all
  // tests and the key outlives each test.
  static const ReleaseKey& Key() {
    static TempDir keyDir;
    static ReleaseKey key(keyDir.Path());
    return key;
  }

  // Only the version file URL is set; the installer URL is taken from the ver.txt that this server
  // returns.
  void Serve(const TestSupport::HttpServer& server) {
    App::Services().UpdateInfoURL = server.Url("/soft/mtrkorvane/ver.txt");
  }

  // The name parameter lets tests end the installer URL with an empty name, a dot segment or a
  // backslash.
  std::string VersionWithInstaller(const TestSupport::HttpServer& server,
                                   const std::string& name = kInstallerName) {
    return "version: 0.1.0.142\r\nurl-install: " + server.Url("/soft/mtrkorvane/" + name) + "\r\n";
  }

  // Lists the bare entry names in DownloadDir, used to prove nothing is left behind.
  std::vector<std::string> DownloadFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(App::RunOptions().DownloadDir))
      names.push_back(e.path().filename());
    return names;
  }

  NetTest::SettingsGuard m_guard;
  TempDir m_exeDir;
};

}  // namespace

// Lines may end with a lone \r, \n or \r\n, and values are trimmed. Keys are matched
// case-sensitively, because the later "Version" and "URL-INSTALL" lines leave the results
// untouched, and a line without a colon is skipped.
TEST(VersionFile, LinesKeysAndValues) {
  const VersionFile v = ParseVersionFile(
      "\xEF\xBB\xBFversion : 0.1.0.1\rurl-install:   https://h.example:8443/a.run  \n"
      "Version: 9.9.9.999\r\nno colon here\r\nurl-portable:p\r\nversion:0.1.0.150\r\nURL-INSTALL: "
      "x\r\n");
  EXPECT_EQ(v.version, "0.1.0.150");  // a later line replaces an earlier one
  EXPECT_EQ(v.urlInstall, "https://h.example:8443/a.run");
  EXPECT_EQ(v.urlPortable, "p");
  EXPECT_EQ(ParseVersionFile("").version, "");
}

// Only the part after the last dot counts, and a string without dots is read whole. Spaces around
// it and a sign are accepted. Non-digits, an empty part, "0x10" and values beyond int give 0,
// while 2147483647 still fits.
TEST(VersionFile, BuildNumbers) {
  const struct {
    const char* version;
    int build;
  } cases[] = {{"0.1.0.141", 141},
               {"142", 142},
               {"0.2.0. 141 ", 141},
               {"1.2.x", 0},
               {"", 0},
               {"1.2.", 0},
               {"3.1.4.+7", 7},
               {"1.-2", -2},
               {"1.0x10", 0},
               {"1.99999999999", 0},
               {"1.2147483647", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(BuildNumber(c.version), c.build) << c.version;
}

TEST_F(SelfUpdateTest, VersionFileOutcomes) {
  struct Case {
    const char* name;
    int status;
    std::string text;
    std::vector<std::string> lines;
    bool buttonAtEnd;
  };
  const std::string portable = "http://127.0.0.1:9/mtrkorvane-portable.zip";
  const std::vector<Case> cases = {
      {"same build, higher other parts",
       200,
       "version: 0.2.0.141\r\nurl-install: http://127.0.0.1:9/a.run\r\n",
       {kStart, kUpToDate, ""},
       true},
      {"older build", 200, "version: 9.9.9.140\n", {kStart, kUpToDate, ""}, true},
      {"empty version file", 200, "", {kStart, kUpToDate, ""}, true},
      {"portable line only",
       200,
       "version: 0.1.0.142\r\nurl-portable: " + portable + "\r\n",
       {kStart, "На сервере обнаружена новая версия Portable : " + portable, ""},
       true},
      {"no version line",
       200,
       "url-install: http://127.0.0.1:9/a.run\r\n",
       {kStart, kUnavailable},
       false},
      {"empty version value",
       200,
       "version:   \r\nurl-install: http://127.0.0.1:9/a.run\r\n",
       {kStart, kUnavailable},
       false},
      {"keys in another case",
       200,
       "Version: 0.1.0.142\r\nURL-Install: http://127.0.0.1:9/a.run\r\n",
       {kStart, kUnavailable},
       false},
      {"version file missing", 404, "", {kStart, kUnavailable}, false},
      {"server error", 500, "", {kStart, kUnavailable}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSite site;
    site.VersionStatus = c.status;
    site.VersionText = c.text;
    TestSupport::HttpServer server(site.Handlers());
    Serve(server);
    RecordingHost host;
    RunSelfUpdate(host, App::CurrentUpdateSettings());
    EXPECT_EQ(host.Lines, c.lines);
    // The button is disabled first in every case, before anything is fetched.
    EXPECT_EQ(host.ButtonStates.front(), false);
    EXPECT_EQ(host.ButtonEnabledAtEnd(), c.buttonAtEnd);
    EXPECT_EQ(host.ConsolePageShown, 1);
    EXPECT_TRUE(host.Questions.empty());
    EXPECT_TRUE(host.ExitCodes.empty());
  }
}

// A refused connection is reported like a bad status: the unavailable line, and a button left
// disabled after its single disable.
TEST_F(SelfUpdateTest, UnreachableServer) {
  TestSupport::RefusedPort port;
  App::Services().UpdateInfoURL = port.Url("/soft/mtrkorvane/ver.txt");
  RecordingHost host;
  RunSelfUpdate(host, App::CurrentUpdateSettings());
  EXPECT_EQ(host.Lines, (std::vector<std::string>{kStart, kUnavailable}));
  EXPECT_EQ(host.ButtonStates, std::vector<bool>{false});
}

// Both the install and portable lines are logged, but the question names only the installer.
// Answering no logs the cancel line, enables the button again and fetches nothing after ver.txt.
TEST_F(SelfUpdateTest, AnswerNo) {
  UpdateSite site;
  TestSupport::HttpServer server(site.Handlers());
  site.VersionText = VersionWithInstaller(server) + "url-portable: http://127.0.0.1:9/p.zip\r\n";
  Serve(server);
  RecordingHost host;
  host.Answers = {false};
  RunSelfUpdate(host, App::CurrentUpdateSettings());
  EXPECT_EQ(host.Lines,
            (std::vector<std::string>{
                kStart, kInstallLine,
                "На сервере обнаружена новая версия Portable : http://127.0.0.1:9/p.zip",
                "Отмена загрузки новой версии", ""}));
  ASSERT_EQ(host.Questions.size(), 1u);
  EXPECT_EQ(host.Questions[0].first, "Требуется подтверждение");
  EXPECT_EQ(host.Questions[0].second,
            "ВНИМАНИЕ!\r\nНа сервере обнаружена новая версия Install  : 0.1.0.142\r\nЗагрузить "
            "новую версию?");
  EXPECT_TRUE(host.ButtonEnabledAtEnd());
  EXPECT_EQ(site.Targets.size(), 1u);  // only the version file
}

// If run, the installer touches a file named after itself. Every case must end in kFailed with no
// exit code and an empty download folder. Bad URL names fail before anything is fetched
// (downloaded false), and the backslash name must not create evil.run in the program folder.
TEST_F(SelfUpdateTest, FailedDownloadsAndChecksStartNothing) {
  const std::string installer = "#!/bin/sh\ntouch \"$0.ran\"\n";
  struct Case {
    const char* name;
    std::string installerName;
    int installerStatus;
    int signatureStatus;
    std::string signature;  // empty: the publisher's signature of the installer
    std::string key;        // "-": the publisher's key
    bool downloaded;        // the installer itself arrived
  };
  const std::string strangerKey = "v/ZSTX5l6hv/e9dqXIt3hD4H9C/NZdQROneljMGYcwM=";
  const std::vector<Case> cases = {
      {"installer not found", kInstallerName, 404, 200, "", "-", false},
      {"signature not found", kInstallerName, 200, 404, "", "-", true},
      {"signature of other bytes", kInstallerName, 200, 200, Key().Sign("other bytes"), "-", true},
      {"signature that is garbage", kInstallerName, 200, 200, std::string(64, 'x'), "-", true},
      {"no publisher key", kInstallerName, 200, 200, "", "", true},
      {"key of someone else", kInstallerName, 200, 200, "", strangerKey, true},
      {"name ending the URL", "", 200, 200, "", "-", false},
      {"name that is a dot segment", "..", 200, 200, "", "-", false},
      {"name with a backslash", "..\\evil.run", 200, 200, "", "-", false},
  };
  const std::string goodSignature = Key().Sign(installer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSite site;
    site.Installer = installer;
    site.InstallerStatus = c.installerStatus;
    site.SignatureStatus = c.signatureStatus;
    // An empty signature field stands for the release key's signature of this exact installer.
    site.Signature = c.signature.empty() ? goodSignature : c.signature;
    TestSupport::HttpServer server(site.Handlers());
    site.VersionText = VersionWithInstaller(server, c.installerName);
    Serve(server);
    // "-" selects the release key, and an empty string leaves no key at all.
    App::Services().UpdatePublicKey = c.key == "-" ? Key().Public() : c.key;
    RecordingHost host;
    host.Answers = {true};
    RunSelfUpdate(host, App::CurrentUpdateSettings());

    const std::string path = App::RunOptions().DownloadDir + kInstallerName;
    std::vector<std::string> expected = {
        kStart, "На сервере обнаружена новая версия Install  : 0.1.0.142", kLoading};
    if (c.downloaded) {
      expected.push_back("Загрузка завершена\r\n" + path);
      expected.push_back("");
    }
    expected.push_back(kFailed);
    expected.push_back("");
    EXPECT_EQ(host.Lines, expected);
    EXPECT_TRUE(host.ExitCodes.empty());
    EXPECT_TRUE(host.ButtonEnabledAtEnd());
    // Neither the installer nor its signature is left behind.
    EXPECT_TRUE(DownloadFolder().empty()) << DownloadFolder().front();
    EXPECT_FALSE(fs::exists(App::RunOptions().ExeDir + "evil.run"));
  }
}

namespace {

// A stand-in for the program: started, it adds a line to the log with its build, its
// arguments and whether it got the installer's variable.
std::string StandIn(const std::string& build, const fs::path& log) {
  // The script appends the build, the argument count and MTRKORVANE_UPDATE_DIR, or "unset" if that
  // is absent, to the log, so the test can tell which build started and how.
  return "#!/bin/sh\necho \"build=" + build +
         " argc=$# update_dir=${MTRKORVANE_UPDATE_DIR-unset}\" >> " + Quote(log.string()) + "\n";
}

// An installer built the way the project builds its own: install.sh and the desktop
// entry from packaging/, around a stand-in for the program.
std::string BuildInstaller(const fs::path& work, const std::string& program) {
  // The staged folder is packed into a self-extracting archive that runs ./install.sh quietly and
  // keeps the umask; its bytes are returned for the site to serve.
  const fs::path stage = work / "stage";
  fs::create_directories(stage);
  fs::copy_file(kSourceDir / "packaging/install.sh", stage / "install.sh");
  fs::copy_file(kSourceDir / "packaging/mtrkorvane.desktop.in", stage / "mtrkorvane.desktop.in");
  WriteFile(stage / "mtrkorvane", program);
  WriteFile(stage / "mtrkorvane.png", "icon");
  const fs::path built = work / kInstallerName;
  EXPECT_EQ(RunShell("makeself --nox11 --nowait --noprogress --keep-umask --quiet --tar-quietly " +
                     Quote(stage) + " " + Quote(built) +
                     " 'mtrkorvane 0.1.0.142' ./install.sh >/dev/null 2>&1")
                .status,
            0);
  return ReadFile(built);
}

// The copy that runs: the program and what the user keeps beside it.
std::map<std::string, std::string> PutCopy(const fs::path& exeDir, const std::string& program) {
  // User data is written beside the program and returned, so tests can check that each file
  // survives with the same content.
  std::map<std::string, std::string> user = {
      {"data/mtrkorvane.conf", "[State]\nMaxSnt=50\n"},
      {"data/MTR-Result-2024.01.01 10.00.00.txt", "result\r\n"},
      {"data/game.example.md5", "0123456789abcdef0123456789abcdef\r\n"},
      {"mtr/mtr", "#!/bin/sh\n"},
      {"targets.txt", "host.example\r\n"},
      {"sendreportto.txt", "https://reports.example\r\n"}};
  for (const auto& [name, content] : user) WriteFile(exeDir / name, content);
  WriteFile(exeDir / "mtrkorvane", program);
  // owner_all replaces the mode with read, write and execute for the owner only.
  fs::permissions(exeDir / "mtrkorvane", fs::perms::owner_all);
  return user;
}

// Returns true, with a visible note on stderr, when makeself is not on PATH; callers then skip.
bool SkipWithoutMakeself() {
  if (RunShell("command -v makeself >/dev/null").status == 0) return false;
  std::fprintf(stderr, "*** SKIPPED: makeself is not installed\n");
  return true;
}

}  // namespace

// The full path: check, download, verify the signature and hand over to the installer, which
// replaces the program in this folder and starts it.
TEST_F(SelfUpdateTest, GenuineInstallerUpdatesThisCopyAndStartsTheNewBuild) {
  if (SkipWithoutMakeself()) GTEST_SKIP() << "makeself is not installed";
  TempDir work;
  const fs::path log = work.Path() / "started.log";
  const fs::path exeDir = App::RunOptions().ExeDir;
  const auto user = PutCopy(exeDir, StandIn("141", log));

  UpdateSite site;
  site.Installer = BuildInstaller(work.Path(), StandIn("142", log));
  site.Signature = Key().Sign(site.Installer);
  TestSupport::HttpServer server(site.Handlers());
  site.VersionText = VersionWithInstaller(server);
  Serve(server);

  // The folder of an install by hand must not count: the program names its own.
  const fs::path elsewhere = work.Path() / "elsewhere";
  const fs::path dataHome = work.Path() / "xdg";
  // Both variables point at folders that must stay absent afterwards, which proves the installer
  // used the program's own folder and created nothing under the data home.
  setenv("MTRKORVANE_INSTALL_DIR", elsewhere.c_str(), 1);
  setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  RecordingHost host;
  host.Answers = {true};
  RunSelfUpdate(host, App::CurrentUpdateSettings());
  unsetenv("MTRKORVANE_INSTALL_DIR");
  unsetenv("XDG_DATA_HOME");

  const std::string path = App::RunOptions().DownloadDir + kInstallerName;
  EXPECT_EQ(host.Lines, (std::vector<std::string>{kStart, kInstallLine, kLoading,
                                                  "Загрузка завершена\r\n" + path, ""}));
  // A successful hand-over exits with code 0, and the button is never enabled again because the
  // program is about to end.
  EXPECT_EQ(host.ExitCodes, std::vector<int>{0});
  EXPECT_EQ(host.ButtonStates, std::vector<bool>{false});
  EXPECT_EQ(host.StepPositions, (std::vector<int>{0, 0}));
  EXPECT_GT(host.ProgressReports, 0);
  // The last progress report carries the installer's full size as the total.
  EXPECT_EQ(host.LastProgressTotal, static_cast<int32_t>(site.Installer.size()));

  // The saved file carries no query, is executable, and was fetched with a fresh one.
  EXPECT_EQ(ReadFile(path), site.Installer);
  EXPECT_TRUE((fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(DownloadFolder(), std::vector<std::string>{kInstallerName});
  {
    std::lock_guard<std::mutex> lock(site.Mutex);
    // Exactly three requests are expected: ver.txt without a query, then the installer and its
    // signature, each with a 16-letter query. The saved file's name carries no query.
    ASSERT_EQ(site.Targets.size(), 3u);
    EXPECT_EQ(site.Targets[0], "/soft/mtrkorvane/ver.txt");
    EXPECT_TRUE(std::regex_match(
        site.Targets[1], std::regex("/soft/mtrkorvane/mtrkorvane-setup\\.run\\?[a-zA-Z]{16}")))
        << site.Targets[1];
    EXPECT_TRUE(std::regex_match(
        site.Targets[2],
        std::regex("/soft/mtrkorvane/mtrkorvane-setup\\.run\\.sig\\?[a-zA-Z]{16}")))
        << site.Targets[2];
  }

  // The installer runs on its own: it replaces the program in this copy's folder and
  // starts the new build, with no arguments and without the variable it was given.
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(log).empty(); }, std::chrono::seconds(60)));
  // argc=0 and update_dir=unset show that the new build got no arguments and did not inherit the
  // installer's variable.
  EXPECT_EQ(ReadFile(log), "build=142 argc=0 update_dir=unset\n");
  EXPECT_EQ(ReadFile(exeDir / "mtrkorvane"), StandIn("142", log));
  EXPECT_EQ(ReadFile(exeDir / "mtrkorvane.png"), "icon");
  for (const auto& [name, content] : user) EXPECT_EQ(ReadFile(exeDir / name), content) << name;
  // The installer's working folder is gone once it is done.
  EXPECT_FALSE(fs::exists(exeDir / ".mtrkorvane-update"));
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(dataHome));
}

TEST_F(SelfUpdateTest, ReadOnlyProgramFolderIsToldAndNothingIsStarted) {
  if (SkipWithoutMakeself()) GTEST_SKIP() << "makeself is not installed";
  TempDir work;
  const fs::path log = work.Path() / "started.log";
  const fs::path exeDir = App::RunOptions().ExeDir;
  const auto user = PutCopy(exeDir, StandIn("141", log));

  UpdateSite site;
  site.Installer = BuildInstaller(work.Path(), StandIn("142", log));
  site.Signature = Key().Sign(site.Installer);
  TestSupport::HttpServer server(site.Handlers());
  site.VersionText = VersionWithInstaller(server);
  Serve(server);

  RecordingHost host;
  host.Answers = {true};
  {
    // The folders inside keep their rights: the download goes through.
    TestSupport::ReadOnlyFolder readOnly(exeDir);
    if (!readOnly.Ok()) {
      std::fprintf(stderr, "*** SKIPPED: %s\n", readOnly.Why().c_str());
      GTEST_SKIP() << readOnly.Why();
    }
    RunSelfUpdate(host, App::CurrentUpdateSettings());
  }
  const std::string path = App::RunOptions().DownloadDir + kInstallerName;
  EXPECT_EQ(host.Lines,
            (std::vector<std::string>{
                kStart, kInstallLine, kLoading, "Загрузка завершена\r\n" + path, "",
                "Папка программы недоступна для записи: " + App::RunOptions().ExeDir, ""}));
  EXPECT_TRUE(host.ExitCodes.empty());
  EXPECT_TRUE(host.ButtonEnabledAtEnd());
  // A detached start would write its log later, so the test waits half a second before it accepts
  // the log's absence.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(log)) << "something was started";
  // The old program is still in place, and every user file is unchanged.
  EXPECT_EQ(ReadFile(exeDir / "mtrkorvane"), StandIn("141", log));
  for (const auto& [name, content] : user) EXPECT_EQ(ReadFile(exeDir / name), content) << name;
}
