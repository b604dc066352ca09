#pragma once
// Writes a file under a temporary name in the target's folder and puts it in place of
// the target with one rename, so the target is always either the old file or the
// whole new one. A file that is not committed is removed.
#include <memory>
#include <string>
#include <string_view>

namespace Platform {
class TNewFile;
}

namespace Base {

class TReplacingFile {
 public:
  explicit TReplacingFile(std::string target);
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // False when the temporary file could not be created.
  bool IsOpen() const;
  bool Write(std::string_view bytes);
  // Flushes, closes and renames over the target; false (and nothing replaced) on error.
  bool Commit();

 private:
  void Discard();

  std::string m_target;
  std::string m_temp;
  std::unique_ptr<Platform::TNewFile> m_file;
  bool m_failed = false;
};

// The whole content of a file, as bytes; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

// The whole content written in place of path; false on any error.
bool ReplaceFileContent(const std::string& path, std::string_view content);

}  // namespace Base
