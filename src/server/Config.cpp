/*
 * Builds the server's settings from the command line and an optional TOML file. Both sources are
 * first read into optional raw values, and command-line values then override file values key by
 * key. The merged values are checked one at a time in a fixed order; each failure sets Message and
 * returns at once with Ok false. Secret files are read near the end, after the address and range
 * checks, followed by the Telegram address check, the open-listener warning and the SMTP
 * completeness check. Help and --version return before any of this, and SplitListen, outside the
 * private helpers, splits ADDR:PORT.
 */
#include "server/Config.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "server/store/Cidr.h"
#include "server/store/Store.h"

namespace Server {

namespace {

// Example: "  a b \n" gives "a b"; an all-blank string gives "".
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Each part is trimmed and empty parts are dropped, so "a@x, ,b@y," gives two entries.
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) {
    part = Trim(part);
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// The secret's first line, without its line break; warns when others may read it.
bool ReadSecret(const std::string& path, const char* what, std::string& secret,
                ConfigOutcome& outcome) {
  // stat runs before opening so the mode can be checked; a missing file fails here.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    outcome.Message = std::string("cannot read the ") + what + " file " + path;
    return false;
  }
  // Any group or other read or write bit only warns; the file is still used.
  if (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH))
    outcome.Warnings.push_back(std::string("the ") + what + " file " + path +
                               " can be read by other users; chmod 600 it");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    outcome.Message = std::string("cannot read the ") + what + " file " + path;
    return false;
  }
  std::string line;
  std::getline(in, line);
  // getline has taken the LF, so this cuts a CR and trailing spaces; leading spaces are kept.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
    line.pop_back();
  if (line.empty()) {
    outcome.Message = std::string("the ") + what + " file " + path + " is empty";
    return false;
  }
  secret = line;
  return true;
}

// Values as they come from either source, before defaults.
struct RawValues {
  // Each field stays nullopt until its source names it, so the merge can tell an unset key from
  // one set to an empty value.
  std::optional<std::string> listen, support_listen, support_url, database, database_password_file, data, smtp_url, smtp_from, smtp_user, smtp_password_file,
      telegram_api, telegram_token_file, telegram_chat;
  std::optional<std::vector<std::string>> smtp_to, trusted_proxy;
  std::optional<int64_t> rate_per_minute, notice_cap_per_hour, retention_days;
};

// Any key not listed here, and any value of the wrong type, fails the whole read with a message
// naming the key.
bool ReadToml(const std::string& path, RawValues& raw, std::string& error) {
  toml::table table;
  // A syntax error arrives as parse_error; the message gives its description and the line it
  // starts on.
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    std::ostringstream out;
    out << "cannot read the config file " << path << ": " << e.description() << " (line "
        << e.source().begin.line << ")";
    error = out.str();
    return false;
  }
  static const std::set<std::string> kStrings = {
      "listen",    "support_listen", "support_url", "database", "database_password_file", "data",      "smtp_url",   "smtp_from",           "smtp_user",
      "smtp_password_file", "telegram_api", "telegram_token_file", "telegram_chat"};
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    auto bad = [&](const char* want) {
      error = "config file " + path + ": key '" + name + "' must be " + want;
      return false;
    };
    if (kStrings.count(name)) {
      std::optional<std::string> value;
      // telegram_chat alone also takes a TOML integer: -100123 becomes the string "-100123".
      if (auto s = node.value<std::string>(); s && node.is_string()) value = *s;
      else if (name == "telegram_chat" && node.is_integer())
        value = std::to_string(*node.value<int64_t>());
      if (!value) return bad("a string");
      std::optional<std::string>* slot = nullptr;
      if (name == "listen") slot = &raw.listen;
      else if (name == "support_listen") slot = &raw.support_listen;
      else if (name == "support_url") slot = &raw.support_url;
      else if (name == "database") slot = &raw.database;
      else if (name == "database_password_file") slot = &raw.database_password_file;
      else if (name == "data") slot = &raw.data;
      else if (name == "smtp_url") slot = &raw.smtp_url;
      else if (name == "smtp_from") slot = &raw.smtp_from;
      else if (name == "smtp_user") slot = &raw.smtp_user;
      else if (name == "smtp_password_file") slot = &raw.smtp_password_file;
      else if (name == "telegram_api") slot = &raw.telegram_api;
      else if (name == "telegram_token_file") slot = &raw.telegram_token_file;
      else slot = &raw.telegram_chat;
      *slot = *value;
    } else if (name == "smtp_to" || name == "trusted_proxy") {
      std::vector<std::string> list;
      if (node.is_string()) {
        // One string is split at commas like --smtp-to; array items are trimmed, but unlike split
        // parts an empty item is kept.
        list = SplitComma(*node.value<std::string>());
      } else if (const toml::array* array = node.as_array()) {
        for (const auto& item : *array) {
          if (!item.is_string()) return bad("an array of strings");
          list.push_back(Trim(*item.value<std::string>()));
        }
      } else {
        return bad("an array of strings or one comma-separated string");
      }
      (name == "smtp_to" ? raw.smtp_to : raw.trusted_proxy) = list;
    } else if (name == "rate_per_minute" || name == "notice_cap_per_hour" ||
               name == "retention_days") {
      // Floats and strings such as "60" are refused; the ranges are checked later in ReadConfig.
      if (!node.is_integer()) return bad("a whole number");
      (name == "rate_per_minute"       ? raw.rate_per_minute
       : name == "notice_cap_per_hour" ? raw.notice_cap_per_hour
                                       : raw.retention_days) = *node.value<int64_t>();
    } else {
      // An unknown key fails the read, so a misspelt key never goes unnoticed.
      error = "config file " + path + ": unknown key '" + name + "'";
      return false;
    }
  }
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  const std::optional<Cidr> loopback4 = ParseCidr("127.0.0.0/8");
  return IsIPv4(host) && Contains(*loopback4, host);
}

// The server belongs behind a reverse proxy: a listener open to other machines with
// no proxy named takes every peer for the player (or member) himself.
void WarnOfOpenListeners(const ServerConfig& c, std::vector<std::string>& warnings) {
  // Any trusted proxy silences the warning for both listeners.
  if (!c.TrustedProxies.empty()) return;
  const std::pair<const char*, const std::string*> listeners[] = {
      {"listen", &c.ListenHost}, {"support-listen", &c.SupportHost}};
  for (const auto& [name, host] : listeners)
    if (!IsLoopbackHost(*host))
      warnings.push_back(std::string(name) + " " + *host +
                         " is not a loopback address and no trusted-proxy is set: the server "
                         "belongs behind a reverse proxy (see the operator's guide)");
}

template <typename T>
void Override(std::optional<T>& base, const std::optional<T>& over) {
  if (over) base = over;
}

}  // namespace

bool SplitListen(const std::string& listen, std::string& host, int& port) {
  std::string portText;
  if (!listen.empty() && listen.front() == '[') {
    const auto close = listen.find("]:");
    if (close == std::string::npos) return false;
    host = listen.substr(1, close - 1);
    portText = listen.substr(close + 2);
  } else {
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = listen.substr(0, colon);
    portText = listen.substr(colon + 1);
    if (host.find(':') != std::string::npos) return false;
  }
  // At most five digits keeps stoi from overflowing; 99999 passes here and is then refused by the
  // range check.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(portText);
  // Port 0 passes; an empty host such as "[]:80" is refused here, ":80" already by the colon test.
  return port >= 0 && port <= 65535 && !host.empty();
}

ConfigOutcome ReadConfig(int argc, const char* const* argv) {
  ConfigOutcome outcome;
  CLI::App app{"mtrkorvane-server: receives problem reports and notifies the support team",
               "mtrkorvane-server"};
  app.footer(
      "Commands (with the same settings, so that they reach the server's store):\n"
      "  mtrkorvane-server add-user NAME [settings] < password\n"
      "      adds a member of the support team, or sets a new password for him; the\n"
      "      password is the first line of standard input, at least 8 characters\n"
      "  mtrkorvane-server list-users [settings]\n"
      "      lists the members of the support team\n"
      "  mtrkorvane-server remove-user NAME [settings]\n"
      "      removes a member; his sessions end at once\n");
  std::string configFile;
  RawValues cli;
  std::string smtpTo;
  std::vector<std::string> proxies;
  // These plain variables are copied only when their option's count shows it was given, so their 0
  // never overrides the file.
  int64_t rate = 0, cap = 0, retention = 0;
  app.add_option("--config", configFile, "TOML file with the settings");
  bool version = false;
  app.add_flag("--version", version, "print the program's version and exit");
  // Each string option writes into its optional slot through a callback, so the slot stays nullopt
  // when the option is absent.
  auto opt = [&app](const char* name, std::optional<std::string>& slot, const char* help) {
    app.add_option_function<std::string>(name, [&slot](const std::string& v) { slot = v; }, help);
  };
  opt("--listen", cli.listen, "ADDR:PORT to listen on (default 127.0.0.1:8080)");
  opt("--support-listen", cli.support_listen,
      "ADDR:PORT of the support team's pages (default 127.0.0.1:8081)");
  opt("--support-url", cli.support_url,
      "public address of the support pages, for links in notices (e.g. https://support.example.net)");
  opt("--database", cli.database,
      "postgresql://... for a shared database (default: SQLite in the data folder)");
  opt("--database-password-file", cli.database_password_file,
      "file holding the database password");
  opt("--data", cli.data, "folder of the database (default server-data)");
  opt("--smtp-url", cli.smtp_url, "smtp://host:port or smtps://host:port");
  opt("--smtp-from", cli.smtp_from, "sender address of the notices");
  auto* toOption = app.add_option("--smtp-to", smtpTo, "recipients, comma-separated");
  opt("--smtp-user", cli.smtp_user, "SMTP login name");
  opt("--smtp-password-file", cli.smtp_password_file, "file holding the SMTP password");
  opt("--telegram-api", cli.telegram_api, "Bot API base address");
  opt("--telegram-token-file", cli.telegram_token_file, "file holding the bot token");
  opt("--telegram-chat", cli.telegram_chat, "chat id the notices go to");
  auto* proxyOption = app.add_option("--trusted-proxy", proxies,
                                     "CIDR of a reverse proxy whose X-Forwarded-For is believed");
  auto* rateOption = app.add_option("--rate-per-minute", rate,
                                    "reports a minute from one address (default 60, at least 30)");
  auto* capOption =
      app.add_option("--notice-cap-per-hour", cap, "notices an hour per channel (default 20)");
  auto* retentionOption = app.add_option(
      "--retention-days", retention, "days reports are kept (default 365)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    outcome.HelpShown = true;
    outcome.Message = app.help();
    return outcome;
  } catch (const CLI::ParseError& e) {
    outcome.Message = e.what();
    return outcome;
  }
  // --version returns before the config file is read or any value checked, with Config left at its
  // defaults.
  if (version) {
    outcome.VersionShown = true;
    outcome.Ok = true;
    return outcome;
  }
  if (toOption->count()) cli.smtp_to = SplitComma(smtpTo);
  if (proxyOption->count()) cli.trusted_proxy = proxies;
  if (rateOption->count()) cli.rate_per_minute = rate;
  if (capOption->count()) cli.notice_cap_per_hour = cap;
  if (retentionOption->count()) cli.retention_days = retention;

  RawValues merged;
  // The file goes into merged first and the command line is laid over it, so command-line values
  // win key by key.
  if (!configFile.empty() && !ReadToml(configFile, merged, outcome.Message)) return outcome;
  Override(merged.listen, cli.listen);
  Override(merged.support_listen, cli.support_listen);
  Override(merged.support_url, cli.support_url);
  Override(merged.database, cli.database);
  Override(merged.database_password_file, cli.database_password_file);
  Override(merged.retention_days, cli.retention_days);
  Override(merged.data, cli.data);
  Override(merged.smtp_url, cli.smtp_url);
  Override(merged.smtp_from, cli.smtp_from);
  Override(merged.smtp_to, cli.smtp_to);
  Override(merged.smtp_user, cli.smtp_user);
  Override(merged.smtp_password_file, cli.smtp_password_file);
  Override(merged.telegram_api, cli.telegram_api);
  Override(merged.telegram_token_file, cli.telegram_token_file);
  Override(merged.telegram_chat, cli.telegram_chat);
  Override(merged.trusted_proxy, cli.trusted_proxy);
  Override(merged.rate_per_minute, cli.rate_per_minute);
  Override(merged.notice_cap_per_hour, cli.notice_cap_per_hour);

  ServerConfig& c = outcome.Config;
  if (merged.listen) c.Listen = *merged.listen;
  // The address is split even when neither source set it, so the default in ServerConfig goes
  // through the same test.
  if (!SplitListen(c.Listen, c.ListenHost, c.ListenPort)) {
    outcome.Message = "listen address must be ADDR:PORT, not '" + c.Listen + "'";
    return outcome;
  }
  if (merged.support_listen) c.SupportListen = *merged.support_listen;
  if (!SplitListen(c.SupportListen, c.SupportHost, c.SupportPort)) {
    outcome.Message = "support-listen address must be ADDR:PORT, not '" + c.SupportListen + "'";
    return outcome;
  }
  if (merged.support_url) {
    c.SupportUrl = *merged.support_url;
    while (!c.SupportUrl.empty() && c.SupportUrl.back() == '/') c.SupportUrl.pop_back();
    if (c.SupportUrl.rfind("https://", 0) != 0 && c.SupportUrl.rfind("http://", 0) != 0) {
      outcome.Message = "support-url must be an http:// or https:// address";
      return outcome;
    }
  }
  if (merged.database) c.Database = *merged.database;
  if (!c.Database.empty() && c.Database.rfind("postgresql://", 0) != 0 &&
      c.Database.rfind("postgres://", 0) != 0) {
    outcome.Message = "database must be a postgresql:// address";
    return outcome;
  }
  // A password inside the database address is refused outright; it has to come from
  // database-password-file.
  if (DatabaseUrlHasPassword(c.Database)) {
    outcome.Message = kDatabasePasswordInUrl;
    return outcome;
  }
  if (merged.database_password_file) c.DatabasePasswordFile = *merged.database_password_file;
  if (merged.retention_days) {
    if (*merged.retention_days < 1 || *merged.retention_days > 36500) {
      outcome.Message = "retention-days must lie between 1 and 36500";
      return outcome;
    }
    c.RetentionDays = static_cast<int>(*merged.retention_days);
  }
  if (merged.data) c.DataDir = *merged.data;
  // An empty folder is refused whether it came as "" from the command line or from the file.
  if (c.DataDir.empty()) {
    outcome.Message = "the data folder must not be empty";
    return outcome;
  }
  if (merged.smtp_url) c.Smtp.Url = *merged.smtp_url;
  if (!c.Smtp.Url.empty() && c.Smtp.Url.rfind("smtp://", 0) != 0 &&
      c.Smtp.Url.rfind("smtps://", 0) != 0) {
    outcome.Message = "smtp-url must start with smtp:// or smtps://";
    return outcome;
  }
  if (merged.smtp_from) c.Smtp.From = *merged.smtp_from;
  if (merged.smtp_to) c.Smtp.To = *merged.smtp_to;
  if (merged.smtp_user) c.Smtp.User = *merged.smtp_user;
  if (merged.smtp_password_file) c.SmtpPasswordFile = *merged.smtp_password_file;
  if (merged.telegram_api) c.Telegram.ApiUrl = *merged.telegram_api;
  if (merged.telegram_token_file) c.TelegramTokenFile = *merged.telegram_token_file;
  if (merged.telegram_chat) c.Telegram.ChatId = *merged.telegram_chat;
  if (merged.trusted_proxy) c.TrustedProxies = *merged.trusted_proxy;
  // Every block must parse; with none given the list stays empty and WarnOfOpenListeners may warn.
  for (const std::string& block : c.TrustedProxies) {
    if (!ParseCidr(block)) {
      outcome.Message = "trusted-proxy '" + block + "' is not a CIDR block";
      return outcome;
    }
  }
  if (merged.rate_per_minute) {
    // Values outside the range fail rather than being clamped, and the cast to int comes only
    // after this check, so the value fits.
    if (*merged.rate_per_minute < 30 || *merged.rate_per_minute > 1000000) {
      outcome.Message = "rate-per-minute must lie between 30 and 1000000";
      return outcome;
    }
    c.RatePerMinute = static_cast<int>(*merged.rate_per_minute);
  }
  if (merged.notice_cap_per_hour) {
    if (*merged.notice_cap_per_hour < 1 || *merged.notice_cap_per_hour > 100000) {
      outcome.Message = "notice-cap-per-hour must lie between 1 and 100000";
      return outcome;
    }
    c.NoticeCapPerHour = static_cast<int>(*merged.notice_cap_per_hour);
  }
  // The secret files are read only after the earlier checks pass, so a bad setting fails before
  // any of them is opened; each read may add a permission warning.
  if (!c.SmtpPasswordFile.empty() &&
      !ReadSecret(c.SmtpPasswordFile, "SMTP password", c.Smtp.Password, outcome))
    return outcome;
  if (!c.DatabasePasswordFile.empty() &&
      !ReadSecret(c.DatabasePasswordFile, "database password", c.DatabasePassword, outcome))
    return outcome;
  if (!c.TelegramTokenFile.empty() &&
      !ReadSecret(c.TelegramTokenFile, "Telegram token", c.Telegram.Token, outcome))
    return outcome;
  // An empty address is never reported, though TelegramApiProblem is still called on it.
  if (const std::string problem = TelegramApiProblem(c.Telegram.ApiUrl);
      !c.Telegram.ApiUrl.empty() && !problem.empty()) {
    outcome.Message = "telegram-api '" + c.Telegram.ApiUrl + "': " + problem;
    return outcome;
  }
  WarnOfOpenListeners(c, outcome.Warnings);
  // Once a URL is set, SMTP needs a sender and at least one recipient; From or To without a URL
  // still pass.
  if (!c.Smtp.Url.empty() && (c.Smtp.From.empty() || c.Smtp.To.empty())) {
    outcome.Message = "smtp-url needs smtp-from and smtp-to";
    return outcome;
  }
  // Warnings may hold entries even when Ok is true.
  outcome.Ok = true;
  return outcome;
}

}  // namespace Server
