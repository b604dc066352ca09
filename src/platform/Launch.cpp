/*
 * Starts a program that runs apart from this one, makes a file executable, tests whether a folder
 * can be written, and checks an Ed25519 signature over a file with OpenSSL.
 * VerifyDetachedSignature decodes the public key and reads the signature, either 64 raw bytes or
 * base64 of them. It then reads the whole file and lets OpenSSL check it in one call.
 * LaunchDetached first builds the spawn settings and the environment, then starts the program from
 * a short-lived forked process.
 */
#include "platform/Launch.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "base/Text.h"
#include "platform/Files.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace Platform {

namespace {

// The file is read whole as bytes. It returns false when the file cannot be opened or the stream
// fails, and content is then left untouched.
bool ReadBytes(const std::string& path, std::string& content) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  content = ss.str();
  return true;
}

// Strict base64 (padding optional, no other characters) after trimming blanks and line breaks.
bool DecodeBase64(const std::string& text, std::string& bytes) {
  std::string in = Base::Trim(text);
  while (in.size() % 4 != 0) in += '=';
  if (in.empty()) return false;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    // '=' is allowed only in the last two places, and only when everything after it is '='. So
    // "QU=I" is refused.
    const bool padding = c == '=' && i + 2 >= in.size() && (i + 1 == in.size() || in[i + 1] == '=');
    if (!alphabet && !padding) return false;
  }
  // EVP_DecodeBlock writes three bytes for every four characters, and the extra byte is spare
  // room.
  std::vector<unsigned char> out(in.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t length = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the bytes the padding stands for.
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) --length;
  bytes.assign(reinterpret_cast<const char*>(out.data()), length);
  return true;
}

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::unique_ptr<EVP_PKEY, PKeyFree> Ed25519PublicKey(const std::string& publicKeyBase64) {
  std::string raw;
  if (!DecodeBase64(publicKeyBase64, raw)) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  // Exactly 32 bytes are taken as a raw Ed25519 key. Any other length is parsed as DER
  // SubjectPublicKeyInfo, which must hold an Ed25519 key.
  if (raw.size() == 32)
    return std::unique_ptr<EVP_PKEY, PKeyFree>(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, p, raw.size()));
  std::unique_ptr<EVP_PKEY, PKeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(raw.size())));
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

#ifndef _WIN32
// The process's environment with extra added; a variable of the same name is replaced.
std::vector<std::string> EnvironmentWith(const EnvironmentVariables& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    // An entry without '=' gets npos from find, so the whole entry becomes its name.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& [key, value] : extra) entries.push_back(key + "=" + value);
  return entries;
}

#endif

}  // namespace

#ifndef _WIN32
bool LaunchDetached(const std::string& program, const EnvironmentVariables& extra) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // The new program gets no descriptor of ours but the standard output and error;
  // its input is empty. It runs in a session of its own, with default signal
  // handling and nothing blocked, so that it outlives us untouched.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Descriptor 0 is opened on /dev/null, and closefrom_np closes every descriptor from 3 up, so
  // only 1 and 2 are shared. SETSIGDEF with the full set resets every signal to its default, and
  // SETSIGMASK with the empty set unblocks all of them.
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
            posix_spawnattr_setflags(
                &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
            posix_spawnattr_setsigmask(&attr, &none) == 0 &&
            posix_spawnattr_setsigdefault(&attr, &all) == 0;

  if (ok) {
    // argv and envp are built before the fork, so the middle process only has to call posix_spawn
    // and _exit.
    std::vector<char> path(program.begin(), program.end());
    path.push_back('\0');
    char* const argv[] = {path.data(), nullptr};
    std::vector<std::string> environment = EnvironmentWith(extra);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // A short-lived middle process starts the program and ends at once, so the program
    // is never our child: nobody has to wait for it and it leaves no zombie behind.
    const pid_t middle = fork();
    if (middle == 0) {
      pid_t child = 0;
      // _exit runs no atexit handlers and flushes no copies of the parent's streams. Exit code 127
      // reports a failed spawn to the waiting parent.
      _exit(posix_spawn(&child, path.data(), &actions, &attr, argv, envp.data()) == 0 ? 0 : 127);
    }
    // A failed fork (middle < 0) leaves ok false.
    ok = false;
    if (middle > 0) {
      int status = 0;
      // The wait is retried when a signal interrupts it. Exit status 0 means only that posix_spawn
      // succeeded; the program itself is never waited for.
      while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
      }
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

bool MakeExecutable(const std::string& file) {
  // Mode 0755: the owner may read, write and run the file, and everyone else may read and run it.
  return chmod(file.c_str(), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) == 0;
}

bool IsFolderWritable(const std::string& folder) {
  std::string probe = folder;
  if (probe.empty() || probe.back() != '/') probe += '/';
  // The process id in the name keeps two processes probing the same folder apart, and O_EXCL below
  // refuses a name that already exists.
  probe += ".mtrkorvane-write-test." + std::to_string(getpid());
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

#endif

bool VerifyDetachedSignature(const std::string& file, const std::string& signatureFile,
                             const std::string& publicKeyBase64) {
  const auto key = Ed25519PublicKey(publicKeyBase64);
  if (!key) return false;

  std::string signature;
  if (!ReadBytes(signatureFile, signature)) return false;
  // Exactly 64 bytes are taken as the raw signature. Any other content must be base64 that decodes
  // to 64 bytes.
  if (signature.size() != 64) {
    std::string decoded;
    if (!DecodeBase64(signature, decoded) || decoded.size() != 64) return false;
    signature = decoded;
  }

  std::string content;
  if (!ReadBytes(file, content)) return false;

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself, so no digest is named here, and the check is the one-shot
  // EVP_DigestVerify over the whole content.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(content.data()),
                          content.size()) == 1;
}

}  // namespace Platform
