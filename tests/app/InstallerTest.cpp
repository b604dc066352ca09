// The installer's own script (packaging/install.sh), inside a real self-extracting
// archive or run from its unpacked folder, around stand-ins for the program; and the
// release signing script.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "base/Text.h"
#include "support/ReadOnlyFolder.h"
#include "support/Shell.h"
#include "support/TempDir.h"

using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;
namespace fs = std::filesystem;

namespace {

const fs::path kSourceDir = fs::path(MTRK_TEST_FIXTURES).parent_path().parent_path();

using TestSupport::ShellOutput;

ShellOutput Shell(const std::string& command) {
  return TestSupport::RunShell("{ " + command + "; } 2>&1");
}

std::string Quote(const std::string& s) { return TestSupport::ShellQuote(s); }

bool ExitedWith(const ShellOutput& r, int code) {
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

// Every file under folder, by its path relative to folder, with its bytes.
using Files = std::map<std::string, std::string>;
Files FilesUnder(const fs::path& folder) {
  Files files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFile(e.path());
  return files;
}

// Everything a user keeps beside the program.
void PutUserFiles(const fs::path& dest) {
  WriteFile(dest / "data/mtrkorvane.conf", "[State]\nMaxSnt=50\n");
  WriteFile(dest / "data/MTR-Result-2024.01.01 10.00.00.txt", "result\r\n");
  WriteFile(dest / "data/game.example.md5", "0123456789abcdef0123456789abcdef\r\n");
  WriteFile(dest / "data/11.0.2.2.json", "{\r\n  \"network\": {}\r\n}");
  WriteFile(dest / "data/2020.01.02.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  WriteFile(dest / "download/mtrkorvane-0.1.0.140-setup.run", "an older installer");
  WriteFile(dest / "mtr/mtr", "#!/bin/sh\nexec /usr/bin/mtr \"$@\"\n");
  WriteFile(dest / "targets.txt", "host.example\r\n\r\n11.0.3.2\r\n");
  WriteFile(dest / "sendreportto.txt", "https://reports.example\r\n");
  WriteFile(dest / "notes of mine.txt", "kept");
}

// All but the program's own files and what an installer stopped halfway left.
Files UserFiles(const fs::path& dest) {
  Files files = FilesUnder(dest);
  files.erase("mtrkorvane");
  files.erase("mtrkorvane.png");
  files.erase("lib/companion.txt");
  std::erase_if(files, [](const auto& f) { return f.first.rfind(".mtrkorvane-update/", 0) == 0; });
  return files;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v makeself").status != 0) {
      std::fprintf(stderr, "*** SKIPPED: makeself is not installed\n");
      GTEST_SKIP() << "makeself is not installed";
    }
  }

  // A stand-in for the program of a build: started, it adds one line to the log with
  // its build, its arguments, what it got of the installer's variable and its folder.
  std::string Program(const std::string& build, const std::string& padding = "") {
    return "#!/bin/sh\n# build " + build + "\necho \"build=" + build +
           " argc=$# update_dir=${MTRKORVANE_UPDATE_DIR-unset} cwd=$PWD\" >> " +
           Quote(StartLog().string()) + "\n" + padding;
  }

  fs::path StartLog() const { return m_work.Path() / "started.log"; }

  // The installer's content, as the project's build stages it.
  fs::path Stage(const std::string& program, const std::string& name) {
    const fs::path stage = m_work.Path() / ("stage-" + name);
    fs::remove_all(stage);
    fs::create_directories(stage);
    fs::copy_file(kSourceDir / "packaging/install.sh", stage / "install.sh");
    fs::copy_file(kSourceDir / "packaging/mtrkorvane.desktop.in", stage / "mtrkorvane.desktop.in");
    WriteFile(stage / "mtrkorvane", program);
    fs::permissions(stage / "mtrkorvane", fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    WriteFile(stage / "mtrkorvane.png", "icon of " + name);
    // A file in a folder of its own, as further files of the program may come.
    WriteFile(stage / "lib/companion.txt", "companion of " + name);
    return stage;
  }

  // A self-extracting installer built like the project's.
  fs::path BuildInstaller(const std::string& program, const std::string& name) {
    const fs::path stage = Stage(program, name);
    const fs::path out = m_work.Path() / (name + ".run");
    const auto r =
        Shell("makeself --nox11 --nowait --noprogress --keep-umask --quiet --tar-quietly " +
              Quote(stage) + " " + Quote(out) + " 'mtrkorvane' ./install.sh");
    EXPECT_EQ(r.status, 0) << r.text;
    return out;
  }

  // Runs the installer from folder cwd with exactly the given environment (plus PATH).
  ShellOutput Install(const fs::path& installer, const fs::path& cwd,
                      const std::string& environment) {
    return Shell("cd " + Quote(cwd) + " && env -i PATH=\"$PATH\" " + environment + " " +
                 Quote(installer));
  }

  // The lines the stand-ins wrote when started, waiting up to a few seconds for count.
  std::vector<std::string> Started(size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto lines = Base::SplitLines(ReadFile(StartLog()));
    while (lines.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lines = Base::SplitLines(ReadFile(StartLog()));
    }
    // Anything started later than asked for would show up by now too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Base::SplitLines(ReadFile(StartLog()));
  }

  // Build 141 installed by hand into dest, with the user's files beside it.
  void InstallOld(const fs::path& dest) {
    const auto r = Install(BuildInstaller(Program("141"), "v141"), m_work.Path(),
                           "MTRKORVANE_INSTALL_DIR=" + Quote(dest.string()) +
                               " XDG_DATA_HOME=" + Quote((m_work.Path() / "xdg-old").string()));
    ASSERT_EQ(r.status, 0) << r.text;
    PutUserFiles(dest);
  }

  TempDir m_work;
};

}  // namespace

TEST_F(InstallerTest, InstallsAgainOverAnOlderInstallAndKeepsItsFolders) {
  const fs::path cwd = m_work.Path() / "started here";
  fs::create_directories(cwd);
  const fs::path xdg = m_work.Path() / "xdg";
  // A relative folder counts from where the installer was started.
  const std::string env = "MTRKORVANE_INSTALL_DIR=apps/mtrk XDG_DATA_HOME=" + Quote(xdg.string());
  const fs::path dest = cwd / "apps/mtrk";

  auto first = Install(BuildInstaller("#!/bin/sh\necho 141\n", "v141"), cwd, env);
  ASSERT_EQ(first.status, 0) << first.text;
  EXPECT_NE(first.text.find("mtrkorvane установлен в " + dest.string() + "\n"), std::string::npos)
      << first.text;
  EXPECT_EQ(ReadFile(dest / "mtrkorvane"), "#!/bin/sh\necho 141\n");
  EXPECT_TRUE(fs::is_directory(dest / "data"));
  EXPECT_TRUE(fs::is_directory(dest / "download"));

  PutUserFiles(dest);
  const Files user = UserFiles(dest);

  auto second = Install(BuildInstaller("#!/bin/sh\necho 142\n", "v142"), cwd, env);
  ASSERT_EQ(second.status, 0) << second.text;
  EXPECT_EQ(ReadFile(dest / "mtrkorvane"), "#!/bin/sh\necho 142\n");
  EXPECT_EQ(ReadFile(dest / "mtrkorvane.png"), "icon of v142");
  EXPECT_TRUE((fs::status(dest / "mtrkorvane").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(UserFiles(dest), user);

  const std::string entry = ReadFile(xdg / "applications/mtrkorvane.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + (dest / "mtrkorvane").string() + "\"\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nIcon=" + (dest / "mtrkorvane.png").string() + "\n"), std::string::npos)
      << entry;
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  // Nothing half-written is left beside the installed files, and nothing was started.
  for (const auto& e : fs::directory_iterator(dest)) {
    EXPECT_EQ(e.path().filename().string().find(".new."), std::string::npos) << e.path();
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
  EXPECT_FALSE(fs::exists(StartLog()));
}

TEST_F(InstallerTest, DefaultFoldersFollowHome) {
  const fs::path home = m_work.Path() / "home";
  fs::create_directories(home);
  auto r = Install(BuildInstaller("#!/bin/sh\n", "plain"), m_work.Path(),
                   "HOME=" + Quote(home.string()));
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_TRUE(fs::exists(home / ".local/opt/mtrkorvane/mtrkorvane"));
  EXPECT_TRUE(fs::exists(home / ".local/share/applications/mtrkorvane.desktop"));
}

TEST_F(InstallerTest, DesktopEntryQuotesAnAwkwardFolder) {
  const fs::path dest = m_work.Path() / "a $b%c\"d\\e";
  const fs::path xdg = m_work.Path() / "xdg";
  auto r = Install(
      BuildInstaller("#!/bin/sh\n", "plain"), m_work.Path(),
      "MTRKORVANE_INSTALL_DIR=" + Quote(dest.string()) + " XDG_DATA_HOME=" + Quote(xdg.string()));
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_TRUE(fs::exists(dest / "mtrkorvane"));
  const std::string entry = ReadFile(xdg / "applications/mtrkorvane.desktop");
  // String escapes first ("\\" for "\"), then the quoting of the Exec argument.
  const std::string quoted = m_work.Path().string() + "/a \\\\$b%%c\\\\\"d\\\\\\\\e/mtrkorvane";
  EXPECT_NE(entry.find("\nExec=\"" + quoted + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + m_work.Path().string() + "/a $b%c\"d\\\\e/mtrkorvane.png\n"),
            std::string::npos)
      << entry;
}

TEST_F(InstallerTest, UpdateReplacesTheCopyThatStartedItAndStartsTheNewBuild) {
  const fs::path dest = m_work.Path() / "the user's copy";
  InstallOld(dest);
  const Files user = UserFiles(dest);
  const fs::path cwd = m_work.Path() / "started here";
  const fs::path elsewhere = m_work.Path() / "elsewhere";
  const fs::path xdg = m_work.Path() / "xdg";
  fs::create_directories(cwd);

  // The folder comes as the program keeps it, with a trailing separator; the folder of
  // an install by hand must not count when the program names its own.
  const auto r = Install(BuildInstaller(Program("142"), "v142"), cwd,
                         "MTRKORVANE_UPDATE_DIR=" + Quote(dest.string() + "/") +
                             " MTRKORVANE_INSTALL_DIR=" + Quote(elsewhere.string()) +
                             " XDG_DATA_HOME=" + Quote(xdg.string()));
  ASSERT_TRUE(ExitedWith(r, 0)) << r.text;
  EXPECT_NE(r.text.find("mtrkorvane обновлён в " + dest.string() + "\n"), std::string::npos)
      << r.text;

  EXPECT_EQ(ReadFile(dest / "mtrkorvane"), Program("142"));
  EXPECT_EQ(ReadFile(dest / "mtrkorvane.png"), "icon of v142");
  EXPECT_EQ(ReadFile(dest / "lib/companion.txt"), "companion of v142");
  EXPECT_EQ(fs::status(dest / "mtrkorvane").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(UserFiles(dest), user);
  EXPECT_FALSE(fs::exists(dest / ".mtrkorvane-update"));
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_FALSE(fs::exists(xdg)) << "an update writes no desktop entry";

  // The new build comes up by itself: no arguments, in the folder the user started the
  // old one from, and without the installer's variable.
  EXPECT_EQ(Started(1),
            std::vector<std::string>{"build=142 argc=0 update_dir=unset cwd=" + cwd.string()});
}

TEST_F(InstallerTest, UpdateRefusesAFolderItCannotUseAndLeavesItAsItWas) {
  const fs::path installer = BuildInstaller(Program("142"), "v142");
  struct Case {
    const char* name;
    std::string folder;    // relative to the work folder
    bool byProgram;        // MTRKORVANE_UPDATE_DIR, else MTRKORVANE_INSTALL_DIR
    bool readOnly;         // the folder refuses new entries
    std::string message;   // part of what the installer says
    bool oldStartedAgain;  // the copy that was there comes back
  };
  const std::vector<Case> cases = {
      {"no such folder", "missing", true, false, "Обновление невозможно: нет папки ", false},
      {"a folder without the program", "empty", true, false, "Обновление невозможно: в папке ",
       false},
      {"read-only copy, by the program", "ro-update", true, true, "Нет доступа на запись в папку ",
       true},
      {"read-only folder, by hand", "ro-hand", false, true, "Нет доступа на запись в папку ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(StartLog());
    const fs::path dest = m_work.Path() / c.folder;
    if (c.folder == "empty") fs::create_directories(dest);
    if (c.readOnly) InstallOld(dest);
    const Files before = fs::exists(dest) ? FilesUnder(dest) : Files{};

    std::unique_ptr<TestSupport::ReadOnlyFolder> guard;
    if (c.readOnly) {
      guard = std::make_unique<TestSupport::ReadOnlyFolder>(dest);
      if (!guard->Ok()) {
        std::fprintf(stderr, "*** SKIPPED %s: %s\n", c.name, guard->Why().c_str());
        continue;
      }
    }
    const auto r = Install(
        installer, m_work.Path(),
        std::string(c.byProgram ? "MTRKORVANE_UPDATE_DIR=" : "MTRKORVANE_INSTALL_DIR=") +
            Quote(dest.string()) + " XDG_DATA_HOME=" + Quote((m_work.Path() / "xdg").string()));
    guard.reset();
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) != 0) << r.text;
    EXPECT_NE(r.text.find(c.message), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(dest.string()), std::string::npos) << r.text;
    EXPECT_EQ(fs::exists(dest), c.folder != "missing");
    if (fs::exists(dest)) {
      EXPECT_EQ(FilesUnder(dest), before);
    }
    EXPECT_FALSE(fs::exists(m_work.Path() / "xdg"));
    if (c.oldStartedAgain)
      EXPECT_EQ(Started(1), std::vector<std::string>{"build=141 argc=0 update_dir=unset cwd=" +
                                                     m_work.Path().string()});
    else
      EXPECT_EQ(Started(0), std::vector<std::string>{});
  }
}

TEST_F(InstallerTest, FullDiskLeavesTheOldCopyWhole) {
  if (geteuid() != 0 || Shell("command -v unshare").status != 0) {
    std::fprintf(stderr, "*** SKIPPED: a small file system of its own needs root and unshare\n");
    GTEST_SKIP() << "needs root and unshare";
  }
  // The new program does not fit on the small file system the old copy lies on; the
  // file system lives in a mount namespace of its own, so everything happens inside.
  const fs::path oldStage = Stage(Program("141"), "v141");
  const fs::path installer =
      BuildInstaller(Program("142", "# " + std::string(2 << 20, 'x') + "\n"), "v142");
  const fs::path dest = m_work.Path() / "small disk";
  const fs::path seen = m_work.Path() / "seen";
  fs::create_directories(dest);
  fs::create_directories(seen);
  PutUserFiles(m_work.Path() / "user");
  const std::string script =
      "set -e; mount -t tmpfs -o size=1m tmpfs " + Quote(dest.string()) + "; cp -R " +
      Quote((m_work.Path() / "user").string()) + "/. " + Quote(dest.string()) + "; cp -p " +
      Quote((oldStage / "mtrkorvane").string()) + " " +
      Quote((oldStage / "mtrkorvane.png").string()) + " " + Quote(dest.string()) + "; cp -R " +
      Quote(dest.string()) + "/. " + Quote((m_work.Path() / "before").string()) + "; set +e; cd " +
      Quote(m_work.Path().string()) +
      "; env -i PATH=\"$PATH\" MTRKORVANE_UPDATE_DIR=" + Quote(dest.string()) + " " +
      Quote(installer.string()) + "; echo \"status=$?\"; cp -R " + Quote(dest.string()) + "/. " +
      Quote(seen.string());
  const auto r = Shell("unshare --mount --propagation private sh -c " + Quote(script));
  EXPECT_NE(r.text.find("Не удалось записать новые файлы в папку " + dest.string()),
            std::string::npos)
      << r.text;
  EXPECT_NE(r.text.find("Программа в папке " + dest.string() + " не изменена"), std::string::npos)
      << r.text;
  EXPECT_NE(r.text.find("status=1"), std::string::npos) << r.text;
  // Everything as it was, the program included, and the half-written new files gone.
  EXPECT_EQ(FilesUnder(seen), FilesUnder(m_work.Path() / "before"));
  EXPECT_FALSE(fs::exists(seen / ".mtrkorvane-update"));
  EXPECT_EQ(Started(1), std::vector<std::string>{"build=141 argc=0 update_dir=unset cwd=" +
                                                 m_work.Path().string()});
}

// Kills the installer dead right after each step that changes files (every cp, chmod,
// sync, ln, mv, mkdir and rm it runs), one run per step. Whatever the moment, the
// folder holds one whole program, old or new, the user's files are untouched, and the
// next run of the installer completes the update.
TEST_F(InstallerTest, KilledAfterAnyStepLeavesAWholeProgramAndTheNextRunCompletes) {
  if (Shell("command -v setsid").status != 0) {
    std::fprintf(stderr, "*** SKIPPED: setsid is not installed\n");
    GTEST_SKIP() << "setsid is not installed";
  }
  const fs::path oldStage = Stage(Program("141"), "v141");
  const fs::path newStage = Stage(Program("142"), "v142");
  // Each tool runs for real, counts itself, and at the chosen count kills the whole
  // installer: its process group, which setsid gave it alone.
  const fs::path tools = m_work.Path() / "tools";
  const fs::path counter = m_work.Path() / "counter";
  for (const char* tool : {"cp", "chmod", "sync", "ln", "mv", "mkdir", "rm"}) {
    const std::string real = Base::Trim(Shell(std::string("command -v ") + tool).text);
    ASSERT_FALSE(real.empty()) << tool;
    WriteFile(tools / tool, "#!/bin/sh\n" + Quote(real) +
                                " \"$@\"\nrc=$?\nn=$(($(cat \"$STEP_COUNTER\") + 1))\n"
                                "echo \"$n\" > \"$STEP_COUNTER\"\n"
                                "[ \"$n\" -eq \"$KILL_AT_STEP\" ] && kill -9 0\nexit $rc\n");
    fs::permissions(tools / tool, fs::perms::owner_all);
  }
  const fs::path dest = m_work.Path() / "copy";
  // What an install of build 141 leaves, and the user's files.
  auto fresh = [&] {
    fs::remove_all(dest);
    fs::create_directories(dest);
    fs::copy(oldStage / "mtrkorvane", dest / "mtrkorvane");
    fs::copy(oldStage / "mtrkorvane.png", dest / "mtrkorvane.png");
    fs::create_directories(dest / "lib");
    fs::copy(oldStage / "lib/companion.txt", dest / "lib/companion.txt");
    PutUserFiles(dest);
  };
  auto update = [&](int killAt) {
    WriteFile(counter, "0\n");
    return Shell("cd " + Quote(m_work.Path().string()) + " && env -i PATH=" +
                 Quote(tools.string()) + ":\"$PATH\" STEP_COUNTER=" + Quote(counter.string()) +
                 " KILL_AT_STEP=" + std::to_string(killAt) +
                 " MTRKORVANE_UPDATE_DIR=" + Quote(dest.string()) + " setsid -w sh " +
                 Quote((newStage / "install.sh").string()));
  };

  fresh();
  const Files user = UserFiles(dest);
  const auto whole = update(0);
  ASSERT_TRUE(ExitedWith(whole, 0)) << whole.text;
  const int steps = std::stoi(ReadFile(counter));
  ASSERT_GT(steps, 8);
  EXPECT_EQ(Started(1).size(), 1u);

  int oldLeft = 0, newLeft = 0;
  for (int step = 1; step <= steps; ++step) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    fresh();
    fs::remove(StartLog());
    const auto killed = update(step);
    EXPECT_TRUE(WIFSIGNALED(killed.status) || ExitedWith(killed, 128 + 9)) << killed.text;
    const std::string program = ReadFile(dest / "mtrkorvane");
    EXPECT_TRUE(program == Program("141") || program == Program("142")) << program;
    (program == Program("141") ? oldLeft : newLeft)++;
    EXPECT_TRUE((fs::status(dest / "mtrkorvane").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    EXPECT_EQ(UserFiles(dest), user);
    // The shell returns once every holder of the installer's output has gone.
    EXPECT_FALSE(fs::exists(StartLog())) << "a killed installer started something";

    const auto again = update(0);
    ASSERT_TRUE(ExitedWith(again, 0)) << again.text;
    EXPECT_EQ(ReadFile(dest / "mtrkorvane"), Program("142"));
    EXPECT_EQ(ReadFile(dest / "mtrkorvane.png"), "icon of v142");
    EXPECT_EQ(ReadFile(dest / "lib/companion.txt"), "companion of v142");
    EXPECT_EQ(UserFiles(dest), user);
    EXPECT_FALSE(fs::exists(dest / ".mtrkorvane-update"));
  }
  // Both sides of the last rename were hit.
  EXPECT_GT(oldLeft, 0);
  EXPECT_GT(newLeft, 0);
}

TEST(SignRelease, KeygenSignAndRefusals) {
  TempDir dir;
  const std::string script = Quote((kSourceDir / "scripts/sign-release.sh").string());
  const std::string key = Quote((dir.Path() / "key.pem").string());
  const auto keygen = Shell(script + " keygen " + key + " 2>/dev/null");
  ASSERT_EQ(keygen.status, 0) << keygen.text;
  const std::string publicKey = Base::Trim(keygen.text);
  EXPECT_EQ(publicKey.size(), 44u);  // base64 of 32 bytes
  EXPECT_EQ(fs::status(dir.Path() / "key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(Shell(script + " keygen " + key).status, 0) << "an existing key was overwritten";

  WriteFile(dir.Path() / "release.run", "release bytes");
  const auto sign = Shell(script + " sign " + key + " " +
                          Quote((dir.Path() / "release.run").string()) + " 2>/dev/null");
  ASSERT_EQ(sign.status, 0) << sign.text;
  EXPECT_EQ(Base::Trim(sign.text), publicKey);
  EXPECT_EQ(fs::file_size(dir.Path() / "release.run.sig"), 64u);
  EXPECT_EQ(Base::Trim(Shell(script + " pubkey " + key).text), publicKey);

  EXPECT_NE(
      Shell(script + " sign " + key + " " + Quote((dir.Path() / "missing.run").string())).status,
      0);
  EXPECT_NE(Shell(script + " unknown-mode " + key).status, 0);
}
