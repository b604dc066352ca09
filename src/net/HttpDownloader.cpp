#include "net/HttpDownloader.h"

#include <string>

#include "base/ReplacingFile.h"
#include "net/Http.h"
#include "net/HttpClient.h"

namespace Net {

namespace {
// Waiting longer than this for the server (connecting, or between two blocks) fails
// the download; a slow but steady transfer may take as long as it needs.
constexpr long kDownloadIdleTimeoutMs = 90000;
// Larger than any installer we ship; also keeps the 32-bit counters from wrapping.
constexpr size_t kMaxDownloadBytes = 512u << 20;

bool IsSuccessStatus(long status) { return status >= 100 && status <= 299; }
bool IsEndOfHead(std::string_view line) { return line == "\r\n" || line == "\n"; }
}  // namespace

bool THttpDownloader::Download(const std::string& url, const std::string& fileName,
                               IProgress* progress) {
  BytesReceived = 0;
  TotalBytes = -1;
  try {
    // The body goes to a temporary file beside the target and replaces the target
    // only when the whole body arrived, so a failed download leaves the old file.
    Base::TReplacingFile file(fileName);
    if (!file.IsOpen()) return false;

    int32_t headBytes = 0;
    auto blockRead = [this, progress](int32_t count) {
      BytesReceived += count;
      if (progress)
        progress->ReportProgress("ReadCount " + std::to_string(count), BytesReceived, TotalBytes);
    };

    Detail::Request request;
    request.method = Detail::Method::Get;
    request.timeoutMs = kDownloadIdleTimeoutMs;
    request.idleTimeout = true;
    request.browserUserAgent = false;
    request.maxBodyBytes = kMaxDownloadBytes;
    request.onHeaderLine = [&](std::string_view line) {
      // The first line that yields a length decides; the lines before it yielded none
      // when they arrived, so each line is looked at once, as it arrives.
      if (TotalBytes == -1) TotalBytes = ParseContentLength(std::string(line));
      headBytes += static_cast<int32_t>(line.size());
      // The head arrives as one read; it is counted like any block of the body.
      if (IsEndOfHead(line)) {
        blockRead(headBytes);
        headBytes = 0;
      }
    };
    request.onBody = [&](std::string_view block, long status) {
      blockRead(static_cast<int32_t>(block.size()));
      return !IsSuccessStatus(status) || file.Write(block);
    };

    const Detail::Outcome outcome = Detail::Perform(url, request);
    if (!outcome.completed || !IsSuccessStatus(outcome.status)) return false;
    return file.Commit();
  } catch (...) {
    return false;
  }
}

}  // namespace Net
