// The built program's commands and start-up, run as the operator runs them: the
// accounts' commands on both stores (a PostgreSQL role that needs its password
// included), --help and --version, and the settings refused or warned of at start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/PgCluster.h"
#include "server/ServerTestSupport.h"

extern char** environ;

namespace {

struct Outcome {
  int Exit = -1;  // -1: still running after the wait, then killed
  std::string Out;
  std::string Err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with the arguments and `input` on standard input; waits at most
// `seconds` for it to end, then kills it.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& input = {},
                   int seconds = 20) {
  TestSupport::TempDir dir;
  const auto in = dir.Path() / "in", out = dir.Path() / "out", err = dir.Path() / "err";
  TestSupport::WriteFile(in, input);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {MTRK_SERVER_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  Outcome outcome;
  if (posix_spawn(&pid, MTRK_SERVER_PROGRAM, &files, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&files);
    return outcome;
  }
  posix_spawn_file_actions_destroy(&files);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != -1 && WIFEXITED(status)) outcome.Exit = WEXITSTATUS(status);
  outcome.Out = ReadFile(out);
  outcome.Err = ReadFile(err);
  return outcome;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CommandsTest, HelpAndVersion) {
  const Outcome version = RunProgram({"--version"});
  EXPECT_EQ(version.Exit, 0) << version.Err;
  EXPECT_EQ(version.Out.rfind("mtrkorvane-server 0.1.0.", 0), 0u) << version.Out;
  const Outcome help = RunProgram({"--help"});
  EXPECT_EQ(help.Exit, 0) << help.Err;
  for (const char* word : {"add-user NAME", "list-users", "remove-user NAME", "--version"})
    EXPECT_TRUE(Has(help.Out, word)) << word << " missing from:\n" << help.Out;
}

// Each step on the same embedded store, in order.
TEST(CommandsTest, AccountsOnTheEmbeddedStore) {
  TestSupport::TempDir dir;
  const std::string data = (dir.Path() / "data").string();
  const std::string file = data + "/reports.sqlite";
  struct Step {
    std::vector<std::string> args;
    std::string input;
    int exit;
    std::string out;  // a part of standard output ("" : nothing asked)
    std::string err;  // a part of standard error
  };
  const std::vector<Step> steps = {
      {{"add-user", "--help"}, "", 0, "usage: mtrkorvane-server add-user NAME", ""},
      {{"add-user", "-h", "--data", data}, "", 0, "usage:", ""},
      {{"add-user", "--data", data}, "", 2, "", "not starting with '-'"},
      {{"add-user"}, "", 2, "", "usage:"},
      // No store there yet: none is made in what may be a mistyped folder.
      {{"list-users", "--data", data}, "", 1, "", "there is no store at " + file},
      {{"remove-user", "anna", "--data", data}, "", 1, "", "there is no store at " + file},
      {{"add-user", "anna", "--data", data}, "short\n", 2, "", "at least 8 characters"},
      {{"add-user", "anna", "--data", data},
       "верный пароль\n",
       0,
       "user anna stored in " + file + "\n",
       ""},
      {{"add-user", "boris", "--data", data}, "другой пароль\r\n", 0, "user boris stored", ""},
      {{"list-users", "--data", data}, "", 0, "anna\tadded 20", "2 user(s) in " + file},
      {{"remove-user", "anna", "--data", data}, "", 0, "user anna removed from " + file, ""},
      {{"remove-user", "anna", "--data", data}, "", 1, "", "there is no user anna in " + file},
      {{"remove-user"}, "", 2, "", "usage: mtrkorvane-server remove-user NAME"},
      {{"list-users", "--data", data}, "", 0, "boris\tadded", "1 user(s)"},
  };
  for (const Step& step : steps) {
    const Outcome got = RunProgram(step.args, step.input);
    std::string what;
    for (const std::string& a : step.args) what += a + " ";
    EXPECT_EQ(got.Exit, step.exit) << what << "\n" << got.Out << got.Err;
    EXPECT_TRUE(Has(got.Out, step.out)) << what << ": " << got.Out;
    EXPECT_TRUE(Has(got.Err, step.err)) << what << ": " << got.Err;
    EXPECT_FALSE(Has(got.Out + got.Err, "пароль")) << what;  // never echoed
  }
  EXPECT_EQ(ServerTest::QueryInt(data, "SELECT count(*) FROM users"), 1);
  const Outcome none = RunProgram({"list-users", "--data", data + "-mistyped"});
  EXPECT_EQ(none.Exit, 1);
  EXPECT_FALSE(std::filesystem::exists(data + "-mistyped"));
  EXPECT_EQ(ServerTest::QueryText(data, "SELECT name FROM users"), "boris");
}

// The documented set-up of a shared database: a role that signs in with its password,
// the password in a file. The commands must bring it along as the server does.
TEST(CommandsTest, AccountsOnAPostgreSQLThatWantsItsPassword) {
  if (!ServerTest::PgCluster::Installed()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
  std::string error;
  ServerTest::PgCluster* cluster = ServerTest::PgCluster::Shared(error);
  ASSERT_TRUE(cluster) << error;
  const std::string url = cluster->NewPasswordDatabase("receiver", "db-s3cret-word", error);
  ASSERT_FALSE(url.empty()) << error;
  TestSupport::TempDir dir;
  const auto passwordFile = dir.Path() / "db-password";
  TestSupport::WriteFile(passwordFile, "db-s3cret-word\n");
  ::chmod(passwordFile.c_str(), 0600);
  const std::vector<std::string> settings = {"--database", url, "--database-password-file",
                                             passwordFile.string()};
  const auto with = [&settings](std::vector<std::string> args) {
    args.insert(args.end(), settings.begin(), settings.end());
    return args;
  };

  // Without the file the database refuses: the password is what lets the command in.
  const Outcome refused = RunProgram({"add-user", "anna", "--database", url}, "верный пароль\n");
  EXPECT_EQ(refused.Exit, 1) << refused.Err;

  const Outcome added = RunProgram(with({"add-user", "anna"}), "верный пароль\n");
  EXPECT_EQ(added.Exit, 0) << added.Err;
  EXPECT_TRUE(Has(added.Out, "user anna stored in PostgreSQL " + url)) << added.Out;
  const Outcome listed = RunProgram(with({"list-users"}));
  EXPECT_EQ(listed.Exit, 0) << listed.Err;
  EXPECT_EQ(listed.Out.rfind("anna\tadded ", 0), 0u) << listed.Out;
  const Outcome removed = RunProgram(with({"remove-user", "anna"}));
  EXPECT_EQ(removed.Exit, 0) << removed.Err;
  EXPECT_EQ(RunProgram(with({"list-users"})).Out, "");
  for (const Outcome* o : {&refused, &added, &listed, &removed})
    EXPECT_FALSE(Has(o->Out + o->Err, "db-s3cret-word"));  // never in what is printed
}

// What would fail at the first notice fails at start instead, and a listener open to
// other machines without a proxy in front is said before it binds.
TEST(CommandsTest, StartUpRefusesWhatWouldFailLaterAndWarnsOfAnOpenListener) {
  TestSupport::TempDir dir;
  const auto token = dir.Path() / "token";
  TestSupport::WriteFile(token, "123456:test-token\n");
  ::chmod(token.c_str(), 0600);
  const auto config = dir.Path() / "server.toml";
  TestSupport::WriteFile(config,
                         "telegram_api = \"http://bot-gw.example.net\"\n"
                         "telegram_token_file = \"" +
                             token.string() +
                             "\"\n"
                             "telegram_chat = \"-1001\"\n");
  const std::string data = (dir.Path() / "data").string();
  const Outcome plain = RunProgram({"--config", config.string(), "--data", data, "--listen",
                                    "127.0.0.1:0", "--support-listen", "127.0.0.1:0"},
                                   "", 10);
  EXPECT_EQ(plain.Exit, 2) << plain.Err;
  EXPECT_TRUE(Has(plain.Err, "telegram-api 'http://bot-gw.example.net'")) << plain.Err;
  EXPECT_FALSE(Has(plain.Err, "Telegram notices on")) << plain.Err;
  EXPECT_FALSE(Has(plain.Err, "test-token")) << plain.Err;

  // 192.0.2.1 is no address of this machine: the warning comes, then the bind fails,
  // and no socket is ever opened.
  const Outcome open = RunProgram(
      {"--data", data, "--listen", "192.0.2.1:0", "--support-listen", "127.0.0.1:0"}, "", 10);
  EXPECT_EQ(open.Exit, 1) << open.Err;
  EXPECT_TRUE(Has(open.Err, "warning: listen 192.0.2.1 is not a loopback address")) << open.Err;
}

}  // namespace
