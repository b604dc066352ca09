#pragma once
// The two notice channels of the report server: e-mail through an SMTP server and a
// message through the Telegram Bot API, both over libcurl. A notice tells the support
// team about one incident; its text is composed here, in Russian, from plain values.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Server {

enum class NoticeKind {
  Opened,     // the incident's first report
  Milestone,  // its distinct players reached 10, 100, 1000, ...
  Summary,    // the hourly cap of the channel was reached: one notice for what was held back
};

// What a notice says. Every text here came from outside (a player's report) and is
// treated as plain text by the composers.
struct NoticeContent {
  NoticeKind Kind = NoticeKind::Opened;
  int64_t IncidentId = 0;
  std::string Target;         // the report's target
  std::string SourceNetwork;  // the players' provider network, e.g. "198.51.100.0/24"
  std::string HopAddress;     // the hop where the loss starts; empty when unknown
  std::string HopNetwork;     // its /24
  bool LossStopsAtHop = false;  // the hop only rate-limits its answers (not a real loss)
  int64_t Players = 0;        // distinct players so far
  int64_t Reports = 0;        // reports so far
  std::time_t FirstSeen = 0;  // UTC
  std::time_t LastSeen = 0;   // UTC
  std::string FirstReportText;  // the first report's text as posted (console markup)
  int64_t HeldBack = 0;       // Summary: how many notices the cap held back this hour
  std::string DashboardUrl;   // optional link to the incident; empty when not configured
};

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
