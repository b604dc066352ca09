#pragma once
// The report server's settings: a TOML file (--config FILE) and the command line, the
// command line winning key by key. Secrets (SMTP password, Bot API token) come only
// from files named by the settings; they are read here and never printed.
#include <string>
#include <vector>

#include "server/notices/Channels.h"

namespace Server {

struct ServerConfig {
  std::string Listen = "127.0.0.1:8080";
  std::string ListenHost = "127.0.0.1";
  int ListenPort = 8080;
  std::string DataDir = "server-data";
  SmtpSettings Smtp;
  std::string SmtpPasswordFile;
  TelegramSettings Telegram;
  std::string TelegramTokenFile;
  std::vector<std::string> TrustedProxies;  // CIDR blocks
  int RatePerMinute = 60;
  int NoticeCapPerHour = 20;
  // The support team's listener (pages and /api/), apart from the public intake.
  std::string SupportListen = "127.0.0.1:8081";
  // The support pages' public address, without a trailing "/"; notices link to the
  // incident's page under it. Empty: no link.
  std::string SupportUrl;
  std::string SupportHost = "127.0.0.1";
  int SupportPort = 8081;
  // Empty: the embedded SQLite store in DataDir; "postgresql://..." a shared database.
  std::string Database;
  // The shared database's password comes from a file, never from the address (which
  // may end up in a log or a process list).
  std::string DatabasePasswordFile;
  std::string DatabasePassword;
  int RetentionDays = 365;
};

struct ConfigOutcome {
  bool Ok = false;
  bool HelpShown = false;      // --help: the text is in Message, exit 0
  bool VersionShown = false;   // --version: the caller prints its version, exit 0
  std::string Message;         // the error (or help) text for the operator
  std::vector<std::string> Warnings;  // e.g. a secret file readable by others
  ServerConfig Config;
};

// Reads the command line (argv[0] included) and the file it names.
ConfigOutcome ReadConfig(int argc, const char* const* argv);

// Splits "ADDR:PORT" ("[::1]:8080" for IPv6); false when malformed.
bool SplitListen(const std::string& listen, std::string& host, int& port);

}  // namespace Server
