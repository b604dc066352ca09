/*
 * Tests LaunchDetached, IsFolderWritable and VerifyDetachedSignature. The launch test runs a shell
 * script that records its arguments, environment, parent, session, standard input and open
 * descriptors into files in a temporary folder, and the parent compares them. The script renames
 * its report into place, so WaitForFile sees either no report or a complete one. For signatures,
 * NewKeyPair and Sign use OpenSSL to make Ed25519 keys in raw and DER form and signatures over
 * test data, then check each accepted encoding and each way to fail.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "base/Text.h"
#include "platform/Launch.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

using namespace Platform;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Polls every 50 ms until limit; the last check after the loop still counts a file that appears
// right at the deadline.
bool WaitForFile(const fs::path& path, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(path);
}

std::map<std::string, std::string> KeyValues(const std::string& text) {
  // A later line with the same key overwrites the earlier value.
  std::map<std::string, std::string> out;
  for (const auto& line : Base::SplitLines(text))
    out[Base::TextBefore(line, "=")] = Base::TextAfter(line, "=");
  return out;
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, plus a NUL. For 32
  // bytes that is 4*11+1 = 45; it returns 44, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Holds one public key in two base64 encodings; the shared_ptr frees the key once with
// EVP_PKEY_free, however many copies exist.
struct KeyPair {
  std::string rawPublicBase64;
  std::string derPublicBase64;
  std::shared_ptr<EVP_PKEY> key;
};

// Ed25519 by default; an X25519 pair serves as a key of the wrong type.
KeyPair NewKeyPair(int type = EVP_PKEY_ED25519) {
  EVP_PKEY* k = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &k);
  EVP_PKEY_CTX_free(ctx);
  KeyPair pair;
  pair.key.reset(k, EVP_PKEY_free);
  // 32 bytes fits an Ed25519 or X25519 raw public key; len receives the length actually written.
  std::string raw(32, '\0');
  size_t len = raw.size();
  EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(raw.data()), &len);
  pair.rawPublicBase64 = Base64(raw.substr(0, len));
  unsigned char* der = nullptr;
  // With *der null, i2d_PUBKEY allocates the DER encoding itself, which is then freed with
  // OPENSSL_free.
  const int derLen = i2d_PUBKEY(k, &der);
  pair.derPublicBase64 =
      Base64(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(derLen)));
  OPENSSL_free(der);
  return pair;
}

std::string Sign(const KeyPair& pair, const std::string& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest is null because Ed25519 signs the message itself in one pass, giving a 64-byte
  // signature.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pair.key.get());
  std::string sig(64, '\0');
  size_t len = sig.size();
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  return sig;
}

}  // namespace

TEST(LaunchDetached, StartsWithoutArgumentsWithTheEnvironmentAndNoOtherDescriptors) {
  TempDir dir;
  const fs::path out = dir.Path() / "report";
  const fs::path script = dir.Path() / "probe.sh";
  // The script waits a moment so that the launch can be seen not to wait for it, then
  // reports what it was given; the report is renamed into place whole.
  WriteFile(script,
            "#!/bin/sh\n"
            "ls -l /proc/self/fd > '" +
                out.string() +
                ".fds'\n"
                "sleep 1\n"
                "{\n"
                "  echo \"argc=$#\"\n"
                "  echo \"arg0=$0\"\n"
                "  echo \"env=$MTRK_LAUNCH_PROBE\"\n"
                "  echo \"extra=$MTRK_LAUNCH_EXTRA\"\n"
                "  echo \"replaced=$MTRK_LAUNCH_REPLACED\"\n"
                "  echo \"copies=$(tr '\\0' '\\n' < /proc/$$/environ | grep -c "
                "'^MTRK_LAUNCH_REPLACED=')\"\n"
                "  echo \"ppid=$PPID\"\n"
                "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                "  echo \"pid=$$\"\n"
                "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                "} > '" +
                out.string() +
                ".tmp'\n"
                "mv '" +
                out.string() + ".tmp' '" + out.string() + "'\n");
  // Sets read, write and execute for the owner only, so the script can run.
  fs::permissions(script, fs::perms::owner_all);
  // The launch adds MTRK_LAUNCH_EXTRA and overrides MTRK_LAUNCH_REPLACED on top of this
  // environment.
  setenv("MTRK_LAUNCH_PROBE", "probe value", 1);
  setenv("MTRK_LAUNCH_REPLACED", "old value", 1);
  // A descriptor this process leaves open without close-on-exec must not reach the program.
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);

  ASSERT_TRUE(LaunchDetached(script.string(), {{"MTRK_LAUNCH_EXTRA", "extra value"},
                                               {"MTRK_LAUNCH_REPLACED", "new value"}}));
  // The script sleeps 1 s before writing its report, so a report already present means the call
  // returned only after the program finished.
  EXPECT_FALSE(fs::exists(out)) << "the launch waited for the program";
  close(leaky);
  ASSERT_TRUE(WaitForFile(out, std::chrono::seconds(20)));

  auto values = KeyValues(ReadFile(out));
  EXPECT_EQ(values["argc"], "0");
  EXPECT_EQ(values["arg0"], script.string());
  EXPECT_EQ(values["env"], "probe value");
  EXPECT_EQ(values["extra"], "extra value");
  EXPECT_EQ(values["replaced"], "new value");
  // Counts MTRK_LAUNCH_REPLACED entries in the program's raw environment; 1 means the new value
  // replaced the old one instead of being added beside it.
  EXPECT_EQ(values["copies"], "1") << "a replaced variable is given twice";
  EXPECT_EQ(values["stdin"], "/dev/null");
  EXPECT_NE(values["ppid"], std::to_string(getpid())) << "the program is a child of ours";
  // A session id equal to the script's pid means the script leads a session that was newly made
  // for it.
  EXPECT_EQ(values["sid"], values["pid"]) << "the program has no session of its own";
  // What a command run first by the program held: "lr-x------ 1 root root 64 ... 3 -> /path".
  const std::string fds = ReadFile(out.string() + ".fds");
  for (const auto& line : Base::SplitLines(fds)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    // The number is the word just before " -> ". For "... 64 ... 3 -> /path", rfind finds the
    // space before "3", and stoi reads "3 -> /path" as 3, stopping at the first non-digit.
    const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
    // 0..2 are the standard streams (1 is the listing's file); the listing holds its
    // own folder open, and a shell may keep its script open.
    if (fd > 2) {
      EXPECT_TRUE(target == script.string() || target.rfind("/proc/", 0) == 0) << line << "\n"
                                                                               << fds;
    }
  }
  EXPECT_NE(fds.find(" 0 -> /dev/null"), std::string::npos) << fds;
  // No child of ours is left over, running or dead.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // Removed so that later tests in the same binary do not inherit them.
  unsetenv("MTRK_LAUNCH_PROBE");
  unsetenv("MTRK_LAUNCH_REPLACED");
}

TEST(LaunchDetached, FailsForAProgramThatCannotRun) {
  TempDir dir;
  const fs::path notExecutable = dir.Path() / "plain.sh";
  WriteFile(notExecutable, "#!/bin/sh\ntouch '" + (dir.Path() / "ran").string() + "'\n");
  // A missing file, a script without the execute bit and a folder must each be refused.
  EXPECT_FALSE(LaunchDetached((dir.Path() / "missing").string()));
  EXPECT_FALSE(LaunchDetached(notExecutable.string()));
  EXPECT_FALSE(LaunchDetached(dir.Path().string()));
}

TEST(IsFolderWritable, WritableReadOnlyMissingAndNotAFolder) {
  TempDir dir;
  const fs::path writable = dir.Path() / "writable";
  const fs::path readOnly = dir.Path() / "read-only";
  fs::create_directories(writable);
  fs::create_directories(readOnly / "data");
  WriteFile(dir.Path() / "a file", "x");

  EXPECT_TRUE(IsFolderWritable(writable.string()));
  EXPECT_TRUE(IsFolderWritable(writable.string() + "/"));
  // The check writes a probe file and must remove it again.
  EXPECT_TRUE(fs::is_empty(writable)) << "the probe was left behind";
  EXPECT_FALSE(IsFolderWritable((dir.Path() / "missing").string()));
  EXPECT_FALSE(IsFolderWritable((dir.Path() / "a file").string()));

  TestSupport::ReadOnlyFolder guard(readOnly);
  // The guard cannot always make the folder read-only; in that case only the read-only checks are
  // skipped.
  if (!guard.Ok()) {
    std::fprintf(stderr, "*** SKIPPED the read-only case: %s\n", guard.Why().c_str());
    GTEST_SKIP() << guard.Why();
  }
  EXPECT_FALSE(IsFolderWritable(readOnly.string()));
  // A folder inside it keeps its own rights.
  EXPECT_TRUE(IsFolderWritable((readOnly / "data").string()));
}

TEST(VerifyDetachedSignature, KeysAndSignaturesInEveryAcceptedFormAndEveryWayToFail) {
  TempDir dir;
  const KeyPair publisher = NewKeyPair();
  const KeyPair stranger = NewKeyPair();
  const char bytes[] = "installer bytes\0\1\2 and more";
  // sizeof - 1 drops only the closing NUL, so data keeps its embedded \0\1\2 bytes and checks that
  // the file is read as binary.
  const std::string data(bytes, sizeof bytes - 1);
  const std::string other = "installer bytes, changed";
  const std::string sig = Sign(publisher, data);
  const fs::path file = dir.Path() / "setup.run";
  WriteFile(file, data);

  struct Case {
    const char* name;
    std::string signatureFileContent;
    std::string key;
    bool valid;
  };
  // The signature file may hold the raw 64 bytes or base64 with a trailing line break; the key may
  // be raw or DER, in base64, with blanks around it.
  const std::vector<Case> cases = {
      {"raw signature, raw key", sig, publisher.rawPublicBase64, true},
      {"base64 signature with a line break, DER key", Base64(sig) + "\n", publisher.derPublicBase64,
       true},
      {"key with blanks around", sig, "  " + publisher.rawPublicBase64 + "\r\n", true},
      {"key of another publisher", sig, stranger.rawPublicBase64, false},
      {"signature of other data", Sign(publisher, other), publisher.rawPublicBase64, false},
      {"signature with one bit flipped",
       std::string(sig).replace(10, 1, 1, static_cast<char>(sig[10] ^ 1)),
       publisher.rawPublicBase64, false},
      {"truncated signature", sig.substr(0, 63), publisher.rawPublicBase64, false},
      {"empty signature file", "", publisher.rawPublicBase64, false},
      {"no key", sig, "", false},
      {"key that is not base64", sig, "not a key!", false},
      {"key of the wrong length", sig, Base64(std::string(31, 'k')), false},
      {"DER key of another type", sig, NewKeyPair(EVP_PKEY_X25519).derPublicBase64, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sigFile = dir.Path() / "setup.run.sig";
    // The same signature file is overwritten for each case.
    WriteFile(sigFile, c.signatureFileContent);
    EXPECT_EQ(VerifyDetachedSignature(file.string(), sigFile.string(), c.key), c.valid);
  }
  // A missing signature file, then a missing data file with a good signature, must each give
  // false.
  EXPECT_FALSE(VerifyDetachedSignature(file.string(), (dir.Path() / "none.sig").string(),
                                       publisher.rawPublicBase64));
  WriteFile(dir.Path() / "good.sig", sig);
  EXPECT_FALSE(VerifyDetachedSignature((dir.Path() / "none").string(),
                                       (dir.Path() / "good.sig").string(),
                                       publisher.rawPublicBase64));
}
