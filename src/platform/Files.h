#pragma once
// Files the program writes whole: made new, written, flushed to disk, then put in place by
// a rename. Paths are the program's UTF-8; on Windows they become UTF-16 here and only here.
// This part stands alone (the text helpers below it use it), apart from the rest of platform/.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// A UTF-8 path as the system's own path type (UTF-16 on Windows, the same bytes elsewhere),
// for std::fstream and std::filesystem.
std::filesystem::path FsPath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

// A file made by this object alone: creation fails when the name exists.
class TNewFile {
 public:
  explicit TNewFile(const std::string& path);
  ~TNewFile();
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  bool IsOpen() const { return m_handle != kClosed; }
  // The creation failed because a file of that name was there.
  bool NameTaken() const { return m_nameTaken; }
  bool Write(std::string_view bytes);
  // Flushes the content to the disk and closes; false when either failed.
  bool SyncAndClose();

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t m_handle = kClosed;
  bool m_nameTaken = false;
};

// Renames from to to, replacing a file of that name in one step.
bool ReplaceByRename(const std::string& from, const std::string& to);

enum class RenameOutcome { Done, NameTaken, Failed };
// Renames from to to only when no file of that name exists, in one step.
RenameOutcome RenameWithoutReplacing(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

// Whether something exists at path: following a symbolic link, and not following it.
bool Exists(const std::string& path);
bool ExistsNoFollow(const std::string& path);

// The time of the last change, in seconds since 1970; false when it cannot be read.
bool ModifiedTime(const std::string& path, int64_t& seconds);

struct FolderEntry {
  std::string Name;
  bool IsFolder = false;  // a folder itself, not a link to one
};
// The entries of a folder but "." and "..", in the system's order; false when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

enum class SmallFileOutcome { Ok, Unreadable, NotRegular, TooLarge };
// Reads a regular file of at most maxBytes, as bytes. Opened without waiting, so that a
// pipe with no writer named in place of a file never holds the caller; a file that grows
// past maxBytes while it is read is too large.
SmallFileOutcome ReadSmallRegularFile(const std::string& path, size_t maxBytes, std::string& content);

// This process's id, for names of temporary files.
uint32_t CurrentProcessId();

}  // namespace Platform
