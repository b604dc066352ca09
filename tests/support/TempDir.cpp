/*
 * Makes a uniquely named private folder under the temporary folder, removes it with its content on
 * destruction, and offers whole-file read and write helpers.
 */
#include "support/TempDir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

TempDir::TempDir() {
  // A folder that this call made, under a random name: create_directory says whether it
  // made it or found it, so two tests never share one.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // sizeof counts the terminating NUL, so the last index is sizeof - 2, picking only the 62
  // letters and digits.
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  const auto base = std::filesystem::temp_directory_path();
  // After 100 names that already exist, the constructor throws instead of looping forever.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "mtrk-test-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      // replace sets exactly owner read, write and execute (0700).
      std::filesystem::permissions(base / name, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      m_path = base / name;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added back first, so a top folder left without write bits can still be
  // emptied and removed.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  // create_directories is called without an error_code here, so failing to make the parent folders
  // throws.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace TestSupport
