/*
 * Turns a trace target into the name of its marker file and reads or writes the digest that file
 * holds. Digests come from OpenSSL's EVP interface as lowercase hex. A target that is already a
 * usable file name becomes "<target>.md5" under the data folder; any other gets a readable prefix
 * plus part of its SHA-256, so different texts still get different names.
 */
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "base/ReplacingFile.h"
#include "base/Text.h"
#include "trace/HopAnalysis.h"
#include "platform/Files.h"

namespace Trace {

namespace {

// Hex of the digest, cut after hexDigits characters; empty when EVP_Digest fails. Digits come two
// per byte, so 16 asks for 8 bytes.
std::string DigestHex(const std::string& text, const EVP_MD* md, size_t hexDigits) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), out, &length, md, nullptr) != 1) return {};
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length && hex.size() < hexDigits; ++i) {
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 0x0F];
  }
  return hex;
}

// Longest target text kept as it is; file systems allow 255 bytes per name.
constexpr size_t kMaxPlainName = 200;
constexpr size_t kReadablePrefix = 40;

bool PlainFileName(const std::string& target) {
  // Rejects the names that mean folders, over-long names, control bytes and characters Windows
  // forbids; bytes from 0x80 up, such as UTF-8 letters, pass.
  if (target == "." || target == ".." || target.size() > kMaxPlainName) return false;
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::string Md5Hex(const std::string& text) { return DigestHex(text, EVP_md5(), 32); }

// No separator is added between dataDir and the name.
std::string ReportMarkerFile(const std::string& dataDir, const std::string& target) {
  if (PlainFileName(target)) return dataDir + target + ".md5";
  // A readable part for the user browsing the folder, and a hash that tells texts apart.
  std::string prefix;
  // Each byte outside letters, digits, '-' and '_' becomes '_', so "a/b" gives "a_b-" plus 16 hex
  // digits and ".md5"; a multi-byte character turns into several underscores.
  for (unsigned char c : target) {
    if (prefix.size() >= kReadablePrefix) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    prefix += keep ? static_cast<char>(c) : '_';
  }
  return dataDir + prefix + "-" + DigestHex(target, EVP_sha256(), 16) + ".md5";
}

// Empty when the file cannot be opened; otherwise the lines Base::SplitLines gives, put together
// with nothing between them.
std::string ReadReportMarker(const std::string& path) {
  std::ifstream in(Platform::FsPath(path), std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  std::string joined;
  for (const auto& line : Base::SplitLines(content.str())) joined += line;
  return joined;
}

// Writes the digest with a CRLF after it.
bool WriteReportMarker(const std::string& path, const std::string& digest) {
  return Base::ReplaceFileContent(path, digest + "\r\n");
}

}  // namespace Trace
