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

bool Configured(const SmtpSettings& smtp);
bool Configured(const TelegramSettings& telegram);

// The outcome of one try. Accepted: the SMTP server took the message / the Bot API
// answered ok. Error is a short text for the outbox and the log, free of secrets.
struct Delivery {
  bool Accepted = false;
  std::string Error;
};

// One try each, bounded by the time-out (connection and transfer together).
Delivery SendEmail(const SmtpSettings& smtp, const NoticeContent& notice,
                   std::chrono::milliseconds timeout);
Delivery SendTelegram(const TelegramSettings& telegram, const NoticeContent& notice,
                      std::chrono::milliseconds timeout);

}  // namespace Server
