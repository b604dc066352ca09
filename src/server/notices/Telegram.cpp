// The Telegram channel: one sendMessage of the Bot API per notice.
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "base/BoundedJson.h"
#include "base/Text.h"
#include "server/notices/Channels.h"
#include "server/notices/CurlChannel.h"
#include "server/notices/NoticeText.h"

namespace Server {

namespace {

// The Bot API's replies are small; a longer one is no reply of it.
constexpr size_t kMaxReplyBytes = 64u << 10;

size_t CollectReply(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (reply->size() + n > kMaxReplyBytes) return 0;  // fails the exchange
  reply->append(data, n);
  return n;
}

// Bot tokens are digits, a colon and letters, digits, "_" and "-": anything else could
// change the path the token is put into.
bool IsTokenShaped(const std::string& token) {
  for (char c : token) {
    const bool fine = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == ':' || c == '_' || c == '-';
    if (!fine) return false;
  }
  return !token.empty();
}

// The Bot API's refusals of the message itself: the same message to the same chat with
// the same token is refused again (bad request, unknown token, bot blocked or removed
// from the chat, no such bot). 429 and 5xx ask for a later try.
bool IsRefusal(long status) {
  return status == 400 || status == 401 || status == 403 || status == 404;
}

std::string BotApiWords(long status) {
  switch (status) {
    case 400:
      return "Telegram отверг сообщение (400: неверный запрос, например чат не найден)";
    case 401:
      return "Telegram не принял токен бота (401)";
    case 403:
      return "бот не может писать в этот чат (403: бот удалён из чата или заблокирован)";
    case 404:
      return "Telegram не знает такого бота (404: неверный токен)";
    case 429:
      return "Telegram просит подождать (429: слишком много сообщений)";
    default:
      return status >= 500 ? Base::Format("Telegram временно недоступен (%ld)", status)
                           : Base::Format("Bot API не подтвердил отправку (HTTP %ld)", status);
  }
}

}  // namespace

std::string TelegramApiProblem(const std::string& apiUrl) {
  const std::string scheme = Channel::SchemeOf(apiUrl);
  // The token travels in the path: in the clear only to this machine.
  if (scheme == "https" || (scheme == "http" && Channel::IsLoopbackUrl(apiUrl))) return "";
  return "the Bot API address must start with https:// (plain http:// only to this machine)";
}

bool Configured(const TelegramSettings& telegram) {
  return !telegram.ApiUrl.empty() && !telegram.Token.empty() && !telegram.ChatId.empty();
}

Delivery SendTelegram(const TelegramSettings& telegram, const NoticeContent& notice,
                      std::chrono::milliseconds timeout) {
  const std::vector<std::string> secrets = {telegram.Token};
  // Settings the channel cannot use: nothing changes until the operator does.
  const auto unusable = [](const std::string& error, const char* words) {
    return Delivery{false, error, true, std::string("настройки Telegram: ") + words};
  };
  if (!Configured(telegram)) return unusable("telegram: not configured", "канал не настроен");
  if (const std::string problem = TelegramApiProblem(telegram.ApiUrl); !problem.empty())
    return unusable("telegram: " + problem, "адрес Bot API должен начинаться с https://");
  if (!IsTokenShaped(telegram.Token))
    return unusable("telegram: the token holds characters a bot token cannot have",
                    "токен бота содержит недопустимые символы");

  std::string base = telegram.ApiUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/bot" + telegram.Token + "/sendMessage";

  nlohmann::json message = {
      {"chat_id", telegram.ChatId},
      {"text", Notice::TelegramText(notice)},
      {"parse_mode", "HTML"},
      {"disable_web_page_preview", true},
  };
  const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  char errorBuffer[CURL_ERROR_SIZE];
  Channel::Easy easy = Channel::NewEasy("http,https", timeout, errorBuffer);
  if (!easy) return {false, "telegram: libcurl could not start"};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  Channel::List headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!headers) return {false, "telegram: out of memory"};
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  std::string reply;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectReply);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK)
    return {false, Channel::ErrorText("telegram", rc, errorBuffer, secrets), false,
            Channel::RussianWords(rc)};
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  const nlohmann::json answer = Base::ParseOutsideJson<nlohmann::json>(reply);
  const bool ok = answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean() &&
                  answer["ok"].get<bool>();
  if (ok && status >= 200 && status < 300) return {true, {}};

  std::string error = Base::Format("telegram: HTTP %ld", status);
  if (answer.is_object() && answer.contains("description") && answer["description"].is_string()) {
    std::string description = Notice::CleanText(answer["description"].get<std::string>(), true);
    error += ": " + Notice::CutUtf8(description, 200);
  } else if (!ok) {
    error += ": no ok in the reply";
  }
  return {false, Channel::Redact(error, secrets), IsRefusal(status), BotApiWords(status)};
}

}  // namespace Server
