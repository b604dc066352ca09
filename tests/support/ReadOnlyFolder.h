#pragma once
#include <filesystem>
#include <string>

namespace TestSupport {

// Makes a folder refuse new entries and renames for as long as the object lives, its
// subfolders staying writable. Root ignores permission bits, so as root the folder
// gets the immutable attribute instead (chattr +i), which not every file system has:
// Ok() tells whether it worked, Why() why not.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool Ok() const { return m_ok; }
  const std::string& Why() const { return m_why; }

 private:
  std::filesystem::path m_folder;
  bool m_immutable = false;
  bool m_ok = false;
  std::string m_why;
};

}  // namespace TestSupport
