/*
 * Helpers the SMTP and Telegram channels share for libcurl. NewEasy builds each try's handle with
 * fixed settings. TrustExtraCa joins an extra CA file onto the system bundle. The URL helpers read
 * a URL's host and scheme through libcurl's URL API. ErrorText, RussianWords and Redact turn a
 * CURLcode into log and outbox text with secrets masked.
 */
#include "server/notices/CurlChannel.h"

#include <mutex>

#include "base/ReplacingFile.h"
#include "base/Text.h"

namespace Server::Channel {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Empty on any parse failure or when the part is absent, which the callers read as no URL.
std::string UrlPart(const std::string& url, CURLUPart part) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return {};
  // Any scheme: the channels check theirs themselves.
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  char* value = nullptr;
  if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK || !value) return {};
  std::string text = value;
  curl_free(value);
  return text;
}

}  // namespace

Easy NewEasy(const char* protocols, std::chrono::milliseconds timeout, char* errorBuffer) {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so call_once runs it once before the first handle from
  // any sender thread.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy easy(curl_easy_init());
  if (!easy) return easy;
  CURL* h = easy.get();
  // Cleared so that a try that succeeds leaves no stale message behind.
  errorBuffer[0] = '\0';
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  // An empty proxy string makes libcurl ignore the proxy environment variables.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs in this multi-threaded process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // A zero time-out would mean no limit to libcurl, so any value that is not positive becomes 1 ms
  // and the try fails at once instead of hanging.
  const long ms = timeout.count() > 0 ? static_cast<long>(timeout.count()) : 1L;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  return easy;
}

bool TrustExtraCa(CURL* easy, const std::string& caFile) {
  if (caFile.empty()) return true;
  std::string extra;
  // An unreadable or empty file fails the setting rather than falling back to the system CAs
  // alone.
  if (!Base::ReadWholeFile(caFile, extra) || extra.empty()) return false;
  // A blob replaces libcurl's bundle rather than adding to it: the system's goes first.
  std::string bundle;
  char* systemPath = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &systemPath) == CURLE_OK && systemPath)
    Base::ReadWholeFile(systemPath, bundle);
  // The newline keeps the extra PEM from running into the last system certificate; when the system
  // path is unknown or unreadable, the bundle is the extra file alone.
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += extra;
  curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
  return curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

bool IsLoopbackUrl(const std::string& url) {
  std::string host = Base::AsciiLower(UrlPart(url, CURLUPART_HOST));
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  return Base::IsDottedIPv4(host) && host.rfind("127.", 0) == 0;
}

std::string SchemeOf(const std::string& url) {
  return Base::AsciiLower(UrlPart(url, CURLUPART_SCHEME));
}

std::string Redact(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes just past the inserted "***", so a replacement is never scanned again.
    for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3))
      text.replace(pos, secret.size(), "***");
  }
  return text;
}

std::string RussianWords(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "имя сервера не найдено в DNS";
    case CURLE_COULDNT_CONNECT:
      return "сервер не принимает соединение (выключен, закрыт порт или межсетевой экран)";
    case CURLE_OPERATION_TIMEDOUT:
      return "сервер не ответил вовремя";
    case CURLE_SSL_CONNECT_ERROR:
      return "не удалось установить TLS-соединение";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "сертификат сервера не прошёл проверку";
    case CURLE_SSL_CACERT_BADFILE:
      return "не удалось прочитать файл сертификатов";
    case CURLE_LOGIN_DENIED:
      return "сервер отверг имя пользователя или пароль";
    case CURLE_USE_SSL_FAILED:
      return "сервер не предлагает STARTTLS, а пароль открытым текстом не отправляется";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "соединение оборвалось или сервер отказал";
    case CURLE_GOT_NOTHING:
      return "сервер закрыл соединение, ничего не ответив";
    case CURLE_WEIRD_SERVER_REPLY:
      return "сервер ответил не по протоколу";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "адрес с неподдерживаемой схемой";
    case CURLE_URL_MALFORMAT:
      return "неверный адрес сервера";
    case CURLE_OUT_OF_MEMORY:
      return "не хватило памяти";
    default:
      return "ошибка связи (libcurl " + std::to_string(static_cast<int>(code)) + ")";
  }
}

std::string ErrorText(const std::string& what, CURLcode code, const char* errorBuffer,
                      const std::vector<std::string>& secrets) {
  std::string text = what + ": " + curl_easy_strerror(code);
  std::string details = Base::Trim(errorBuffer ? errorBuffer : "");
  // The buffer's details are added only when they are non-empty and differ from the strerror
  // words, so the same phrase is not printed twice.
  if (!details.empty() && details != curl_easy_strerror(code)) text += " (" + details + ")";
  return Redact(std::move(text), secrets);
}

}  // namespace Server::Channel
