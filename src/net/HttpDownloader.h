#pragma once
#include <cstdint>
#include <string>

namespace Net {

class IProgress {
 public:
  virtual ~IProgress() = default;
  virtual void ReportProgress(const std::string& text, int32_t current, int32_t total) = 0;
};

// Saves a GET reply body to a file while it reports progress.
class THttpDownloader {
 public:
  // True when the whole body arrived with a status in 100..299; the file is then
  // replaced whole. Otherwise nothing is written.
  bool Download(const std::string& url, const std::string& fileName, IProgress* progress);

  int32_t BytesReceived = 0;
  int32_t TotalBytes = -1;
};

}  // namespace Net
