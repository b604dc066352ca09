// The installer's own script (packaging/install.sh) inside a real self-extracting
// archive, and the release signing script.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/Text.h"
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

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v makeself").status != 0) {
      std::fprintf(stderr, "*** SKIPPED: makeself is not installed\n");
      GTEST_SKIP() << "makeself is not installed";
    }
  }

  // A self-extracting installer built like the project's, around a stand-in program.
  fs::path BuildInstaller(const std::string& program, const std::string& name) {
    const fs::path stage = m_work.Path() / ("stage-" + name);
    fs::create_directories(stage);
    fs::copy_file(kSourceDir / "packaging/install.sh", stage / "install.sh");
    fs::copy_file(kSourceDir / "packaging/mtrkorvane.desktop.in", stage / "mtrkorvane.desktop.in");
    WriteFile(stage / "mtrkorvane", program);
    WriteFile(stage / "mtrkorvane.png", "icon of " + name);
    const fs::path out = m_work.Path() / (name + ".run");
    const auto r =
        Shell("makeself --nox11 --nowait --noprogress --keep-umask --quiet --tar-quietly " +
              Quote(stage) + " " + Quote(out) + " 'mtrkorvane' ./install.sh");
    EXPECT_EQ(r.status, 0) << r.text;
    return out;
  }

  // Runs the installer from folder cwd with exactly the given environment (plus PATH).
  ShellOutput Install(const fs::path& installer, const fs::path& cwd, const std::string& environment) {
    return Shell("cd " + Quote(cwd) + " && env -i PATH=\"$PATH\" " + environment + " " +
                 Quote(installer));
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
  EXPECT_EQ(ReadFile(dest / "mtrkorvane"), "#!/bin/sh\necho 141\n");
  EXPECT_TRUE(fs::is_directory(dest / "data"));
  EXPECT_TRUE(fs::is_directory(dest / "download"));

  WriteFile(dest / "data/mtrkorvane.conf", "[State]\nMaxSnt=50\n");
  WriteFile(dest / "data/MTR-Result-2024.01.01 10.00.00.txt", "result");
  WriteFile(dest / "mtr/mtr", "own mtr");
  WriteFile(dest / "targets.txt", "host\n");

  auto second = Install(BuildInstaller("#!/bin/sh\necho 142\n", "v142"), cwd, env);
  ASSERT_EQ(second.status, 0) << second.text;
  EXPECT_EQ(ReadFile(dest / "mtrkorvane"), "#!/bin/sh\necho 142\n");
  EXPECT_EQ(ReadFile(dest / "mtrkorvane.png"), "icon of v142");
  EXPECT_TRUE((fs::status(dest / "mtrkorvane").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(ReadFile(dest / "data/mtrkorvane.conf"), "[State]\nMaxSnt=50\n");
  EXPECT_EQ(ReadFile(dest / "data/MTR-Result-2024.01.01 10.00.00.txt"), "result");
  EXPECT_EQ(ReadFile(dest / "mtr/mtr"), "own mtr");
  EXPECT_EQ(ReadFile(dest / "targets.txt"), "host\n");

  const std::string entry = ReadFile(xdg / "applications/mtrkorvane.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + (dest / "mtrkorvane").string() + "\"\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nIcon=" + (dest / "mtrkorvane.png").string() + "\n"), std::string::npos)
      << entry;
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  // Nothing half-written is left beside the installed files.
  for (const auto& e : fs::directory_iterator(dest))
    EXPECT_EQ(e.path().filename().string().find(".new."), std::string::npos) << e.path();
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

TEST(SignRelease, KeygenSignAndRefusals) {
  TempDir dir;
  const std::string script = Quote((kSourceDir / "scripts/sign-release.sh").string());
  const std::string key = Quote((dir.Path() / "key.pem").string());
  const auto keygen = Shell(script + " keygen " + key + " 2>/dev/null");
  ASSERT_EQ(keygen.status, 0) << keygen.text;
  const std::string publicKey = App::Trim(keygen.text);
  EXPECT_EQ(publicKey.size(), 44u);  // base64 of 32 bytes
  EXPECT_EQ(fs::status(dir.Path() / "key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(Shell(script + " keygen " + key).status, 0) << "an existing key was overwritten";

  WriteFile(dir.Path() / "release.run", "release bytes");
  const auto sign = Shell(script + " sign " + key + " " +
                          Quote((dir.Path() / "release.run").string()) + " 2>/dev/null");
  ASSERT_EQ(sign.status, 0) << sign.text;
  EXPECT_EQ(App::Trim(sign.text), publicKey);
  EXPECT_EQ(fs::file_size(dir.Path() / "release.run.sig"), 64u);
  EXPECT_EQ(App::Trim(Shell(script + " pubkey " + key).text), publicKey);

  EXPECT_NE(
      Shell(script + " sign " + key + " " + Quote((dir.Path() / "missing.run").string())).status,
      0);
  EXPECT_NE(Shell(script + " unknown-mode " + key).status, 0);
}
