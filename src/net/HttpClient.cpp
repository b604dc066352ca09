/*
 * Runs every HTTP exchange through libcurl and holds the one piece of state shared between
 * threads, the extra CA file path. Perform builds a fresh easy handle per call, sets the fixed
 * options, trust, time-out mode, body bound, method and headers, then points both callbacks at a
 * Transfer on its own stack. OnHeader and OnBody pass the data on to the request's handlers, or
 * collect the body into the Transfer. Any failure, whether a setup step, a callback, libcurl's
 * return code or a missing status, leaves the default Outcome, which is not completed and has
 * status 500. SetExtraCaFile may run at any time; each Perform reads the path once.
 */
#include "net/HttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/ReplacingFile.h"
#include "net/Http.h"
#include "net/ServiceSettings.h"

namespace Net {

namespace {

// Guards g_extraCaFile, because SetExtraCaFile and exchanges on other threads can touch it at the
// same time.
std::mutex g_trustMutex;
std::string g_extraCaFile;

// Returns a copy, so the lock is released before the file is read.
std::string ExtraCaFile() {
  std::lock_guard<std::mutex> lock(g_trustMutex);
  return g_extraCaFile;
}

}  // namespace

void SetExtraCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_trustMutex);
  g_extraCaFile = path;
}

}  // namespace Net

namespace Net::Detail {

namespace {

// The system's CA bundle followed by the extra CA file, or empty when there is no
// extra file to add. A blob replaces libcurl's bundle file rather than adding to it,
// hence the system bundle is copied in too.
std::string CombinedTrust(CURL* handle) {
  const std::string extraPath = ExtraCaFile();
  if (extraPath.empty()) return {};
  std::string extra;
  // An unreadable or empty extra file leaves libcurl's own bundle in use.
  if (!Base::ReadWholeFile(extraPath, extra) || extra.empty()) return {};
  std::string bundle;
  char* systemPath = nullptr;
  // CURLINFO_CAINFO reports the default bundle path of this libcurl build; when it is absent or
  // unreadable the blob holds the extra file alone.
  if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &systemPath) == CURLE_OK && systemPath)
    Base::ReadWholeFile(systemPath, bundle);
  // Keeps the last line of the system bundle and the first line of the extra file from running
  // together.
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + extra;
}

// User data of both callbacks; it lives on Perform's stack only for the length of the exchange.
struct Transfer {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  std::string body;
  size_t bodyBytes = 0;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->request->onHeaderLine) {
    try {
      t->request->onHeaderLine(std::string_view(data, n));
    } catch (...) {
      // Returning fewer bytes than were given makes libcurl abort the transfer with an error.
      return 0;  // fails the exchange
    }
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Counted over all blocks, before the handler runs: with a bound of 4096, blocks of 4000 and
  // then 100 fail at the second block.
  t->bodyBytes += n;
  if (t->bodyBytes > t->request->maxBodyBytes) return 0;
  try {
    if (t->request->onBody) {
      long status = 0;
      // Read for each block, so a handler can tell an error page from the wanted body; the
      // downloader writes only blocks of a 2xx reply.
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
      if (!t->request->onBody(std::string_view(data, n), status)) return 0;
    } else {
      t->body.append(data, n);
    }
  } catch (...) {
    return 0;
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Outcome Perform(const std::string& url, const Request& request) {
  Outcome outcome;
  try {
    PrepareLibrary();
    // The deleter cleans the handle up on every return path, early ones included.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return outcome;
    CURL* h = easy.get();

    Transfer transfer;
    transfer.handle = h;
    transfer.request = &request;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // A URL with any other scheme fails at once.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    // A 3xx reply therefore completes with that status instead of being followed.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy means none; otherwise http_proxy/ALL_PROXY of the environment
    // would divert requests, loopback ones included.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its time-outs, which matters when exchanges run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string trust = CombinedTrust(h);
    if (!trust.empty()) {
      // curl_blob takes a non-const pointer; CURL_BLOB_COPY makes libcurl keep its own copy of the
      // data.
      curl_blob blob{const_cast<char*>(trust.data()), trust.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }

    if (request.idleTimeout) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.timeoutMs);
      // Below 1 byte/s for the limit rounded up to whole seconds fails the exchange: 90000 ms
      // gives 90 s, and 1500 ms gives 2 s.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, (request.timeoutMs + 999) / 1000);
    } else {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeoutMs);
    }
    if (request.browserUserAgent) curl_easy_setopt(h, CURLOPT_USERAGENT, BrowserUserAgent);
    // A HEAD reply has no body, whatever length it announces: the bound would refuse a
    // server that answered.
    if (request.method != Method::Head)
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));

    // The header list must outlive curl_easy_perform; it is freed at the end of Perform.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&headers](const std::string& line) {
      // Appending returns the head of the list; releasing before the reset keeps that head from
      // being freed. On a null return the old list stays and this header is dropped.
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown) {
        (void)headers.release();
        headers.reset(grown);
      }
    };
    switch (request.method) {
      case Method::Get:
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        break;
      case Method::Head:
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        break;
      case Method::Post:
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The size is set before the copy so that libcurl copies exactly that many bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.postBody.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.postBody.c_str());
        if (!request.contentType.empty()) addHeader("Content-Type: " + request.contentType);
        break;
    }
    if (!request.extraHeader.empty()) addHeader(request.extraHeader);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    // The return code decides: after a time-out the response code may still read 200.
    const CURLcode rc = curl_easy_perform(h);
    // Checked before the status, because a timed-out exchange can still report 200.
    if (rc != CURLE_OK) return outcome;
    long status = 0;
    // A status of zero means no status line arrived.
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0)
      return outcome;
    outcome.completed = true;
    outcome.status = status;
    outcome.body = std::move(transfer.body);
  } catch (...) {
    // Drops anything partly filled in, so a thrown exception gives the same result as any other
    // failure.
    outcome = Outcome{};
  }
  return outcome;
}

void PrepareLibrary() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until the one global initialisation has
  // finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace Net::Detail
