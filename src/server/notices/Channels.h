#pragma once
// The two notice channels of the report server: e-mail through an SMTP server and a
// message through the Telegram Bot API, both over libcurl. A notice tells the support
// team about one incident; its text is composed here, in Russian, from plain values.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "server/store/Notice.h"

namespace Server {

// The notice's subject line and plain-text body (markup of the report text removed).
std::string NoticeSubject(const NoticeContent& notice);
std::string NoticeBody(const NoticeContent& notice);

struct SmtpSettings {
  std::string Url;                // smtp://host:port or smtps://host:port; empty: channel off
  std::string From;
  std::vector<std::string> To;
  std::string User;               // empty: no login
  std::string Password;           // read from a file by the caller; never logged
  std::string CaFile;             // extra CA bundle for smtps; empty: the system's
};

struct TelegramSettings {
  std::string ApiUrl = "https://api.telegram.org";  // base address of the Bot API
  std::string Token;              // read from a file by the caller; never logged
  std::string ChatId;             // empty (or no token): channel off
};

// Why the Bot API address cannot carry the token (empty when it can): https, or plain
// http to this machine only. Checked at start-up and before every try.
std::string TelegramApiProblem(const std::string& apiUrl);

bool Configured(const SmtpSettings& smtp);
bool Configured(const TelegramSettings& telegram);

// The outcome of one try. Accepted: the SMTP server took the message / the Bot API
// answered ok. Error is the channel's own short text for the log, free of secrets;
// Words says the same in Russian for the support team's outbox page. Permanent: the
// channel refused the notice itself (SMTP 5xx, Bot API 400/401/403/404, settings it
// cannot use), so that trying again within the minute would only be refused again.
struct Delivery {
  Delivery() = default;
  Delivery(bool accepted, std::string error, bool permanent = false, std::string words = {})
      : Accepted(accepted),
        Error(std::move(error)),
        Permanent(permanent),
        Words(std::move(words)) {}

  bool Accepted = false;
  std::string Error;
  bool Permanent = false;
  std::string Words;
};

// One try each, bounded by the time-out (connection and transfer together).
Delivery SendEmail(const SmtpSettings& smtp, const NoticeContent& notice,
                   std::chrono::milliseconds timeout);
Delivery SendTelegram(const TelegramSettings& telegram, const NoticeContent& notice,
                      std::chrono::milliseconds timeout);

}  // namespace Server
