#pragma once
// What the two notice channels share in driving libcurl: one easy handle per try, no
// proxy from the environment, certificates checked, and error texts with no secret.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Server::Channel {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// A fresh handle with the settings every channel uses: the given protocols only, no
// proxy, no redirect, no signals, peer and host name verified, the time-out over
// connecting and the whole exchange. Null when libcurl cannot make one.
Easy NewEasy(const char* protocols, std::chrono::milliseconds timeout, char* errorBuffer);

// Adds caFile to the system's CAs for this handle. False when the file cannot be read.
bool TrustExtraCa(CURL* easy, const std::string& caFile);

// Whether the URL's host is a loopback address or "localhost" (text that is no URL: false).
bool IsLoopbackUrl(const std::string& url);

// The URL's scheme in lower case, or empty when it is no URL.
std::string SchemeOf(const std::string& url);

// "<what>: <libcurl's words> (<details>)", with every secret given replaced by "***".
std::string ErrorText(const std::string& what, CURLcode code, const char* errorBuffer,
                      const std::vector<std::string>& secrets);

// What the usual libcurl failures mean, in Russian words for the support team.
std::string RussianWords(CURLcode code);

// text with every non-empty secret replaced by "***".
std::string Redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace Server::Channel
