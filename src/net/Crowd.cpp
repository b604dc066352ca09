#include "net/Crowd.h"

#include <cstdio>
#include <limits>

#include "base/BoundedJson.h"
#include "base/Text.h"
#include "net/Http.h"
#include "platform/Clock.h"

namespace Net {

namespace {

constexpr long kCrowdTimeoutMs = 3000;
// A real answer is under a hundred bytes.
constexpr size_t kMaxCrowdReplyBytes = 4096;

bool Digits(std::string_view text, size_t from, size_t count, int& value) {
  value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SSZ" as a moment; nothing for any other text or a date that does
// not exist.
std::optional<std::time_t> ReadUtcStamp(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second))
    return std::nullopt;
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t moment = Platform::UtcMoment(tm);
  // The conversion moves a day past the month's end into the next month.
  if (moment == static_cast<std::time_t>(-1) || tm.tm_mday != day) return std::nullopt;
  return moment;
}

}  // namespace

std::string CrowdUrl(const std::string& reportUrl, const std::string& target) {
  const size_t schemeEnd = reportUrl.find("://");
  if (schemeEnd == std::string::npos) return {};
  const std::string scheme = Base::AsciiLower(std::string_view(reportUrl).substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return {};
  const size_t hostStart = schemeEnd + 3;
  std::string authority =
      reportUrl.substr(hostStart, reportUrl.find_first_of("/?#", hostStart) - hostStart);
  // The crowd question carries no credentials of the report address.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return {};
  return scheme + "://" + authority + "/v1/crowd?target=" + EncodeURLElement(target);
}

std::optional<CrowdReply> ReadCrowdReply(std::string_view body) {
  if (body.size() > kMaxCrowdReplyBytes) return std::nullopt;
  try {
    const nlohmann::json doc = Base::ParseOutsideJson<nlohmann::json>(body);
    if (!doc.is_object()) return std::nullopt;
    const auto players = doc.find("players");
    if (players == doc.end() || !players->is_number_integer()) return std::nullopt;
    const auto count = players->get<int64_t>();
    if (count < 0 || count > std::numeric_limits<int>::max()) return std::nullopt;
    CrowdReply reply;
    reply.Players = static_cast<int>(count);
    if (reply.Players == 0) return reply;

    const auto openedAt = doc.find("opened_at");
    if (openedAt == doc.end() || !openedAt->is_string()) return std::nullopt;
    const auto moment = ReadUtcStamp(openedAt->get_ref<const std::string&>());
    if (!moment) return std::nullopt;
    reply.OpenedAt = *moment;

    // The address goes into the console's markup: only a plain address is taken.
    const auto hop = doc.find("hop");
    if (hop != doc.end() && hop->is_string() &&
        Base::IsDottedIPv4(hop->get_ref<const std::string&>()))
      reply.Hop = hop->get<std::string>();
    return reply;
  } catch (...) {
    return std::nullopt;
  }
}

std::string CrowdLine(const CrowdReply& reply) {
  if (reply.Players < 1) return {};
  std::tm local{};
  const std::time_t moment = reply.OpenedAt;
  if (!Platform::LocalTimeOf(moment, local)) return {};
  std::string line = "Игроков вашей сети с той же проблемой: ещё " + std::to_string(reply.Players) +
                     " (с " + Base::Format("%02d:%02d", local.tm_hour, local.tm_min) + ")";
  // Broken after the comma so that both halves fit the console at the window's least
  // width; the console shows an entry's CR LF as a line break.
  if (!reply.Hop.empty()) line += ",\r\nпотери начинаются на узле " + reply.Hop;
  return line;
}

std::string AskCrowd(const std::string& reportUrl, const std::string& target,
                     const std::function<bool()>& stopped) {
  try {
    const std::string url = CrowdUrl(reportUrl, target);
    if (url.empty() || (stopped && stopped())) return {};
    const HttpReply reply = HttpGetReply(url, kCrowdTimeoutMs, kMaxCrowdReplyBytes);
    if (!reply.Completed || reply.Status != 200) return {};
    const std::optional<CrowdReply> crowd = ReadCrowdReply(reply.Body);
    return crowd ? CrowdLine(*crowd) : std::string();
  } catch (...) {
    return {};
  }
}

}  // namespace Net
