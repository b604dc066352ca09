/*
 * Pure decisions and name mappings that both stores share. They cover channel, notice kind and
 * incident state names to and from their stored text, which notice a report earns, and what the
 * hourly cap makes of a notice. They also give the UTC month and retention boundaries. Nothing
 * here touches the database or keeps state: callers pass in counts and times they have already
 * read.
 */
#include "server/store/NoticeRules.h"

namespace Server {

const char* ChannelName(Channel channel) {
  return channel == Channel::Email ? "email" : "telegram";
}

std::optional<Channel> ChannelFromName(const std::string& name) {
  if (name == "email") return Channel::Email;
  if (name == "telegram") return Channel::Telegram;
  return std::nullopt;
}

const char* KindName(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Opened:
      return "opened";
    case NoticeKind::Milestone:
      return "milestone";
    case NoticeKind::Summary:
      return "summary";
    case NoticeKind::Closed:
      return "closed";
  }
  // A value outside the enum maps to "opened", matching KindFromName's fallback for unknown text.
  return "opened";
}

// Unknown text reads as Opened, unlike ChannelFromName, which returns nullopt.
NoticeKind KindFromName(const std::string& name) {
  if (name == "milestone") return NoticeKind::Milestone;
  if (name == "summary") return NoticeKind::Summary;
  if (name == "closed") return NoticeKind::Closed;
  return NoticeKind::Opened;
}

bool IsPlayersMilestone(int64_t players) {
  // Strips trailing zeros: 1000 goes to 100, then 10, then 1, so it is a milestone; 200 ends at 2,
  // so it is not. The guard keeps 1 from counting and keeps 0 out of a loop that would never end.
  if (players < 10) return false;
  while (players % 10 == 0) players /= 10;
  return players == 1;
}

std::optional<NoticeKind> NoticeFor(bool reaches, int64_t reachReports, int64_t players,
                                    bool resolved) {
  if (resolved) return std::nullopt;
  // The opening takes precedence over a milestone when one report earns both.
  if (reaches && reachReports == 1) return NoticeKind::Opened;
  if (reachReports > 0 && players > 0 && IsPlayersMilestone(players))
    return NoticeKind::Milestone;
  return std::nullopt;
}

const char* IncidentStateName(IncidentState state) {
  switch (state) {
    case IncidentState::New:
      return "new";
    case IncidentState::InWork:
      return "in_work";
    case IncidentState::Resolved:
      return "resolved";
  }
  return "new";
}

std::optional<IncidentState> IncidentStateFromName(const std::string& name) {
  if (name == "new") return IncidentState::New;
  if (name == "in_work") return IncidentState::InWork;
  if (name == "resolved") return IncidentState::Resolved;
  return std::nullopt;
}

std::optional<CappedNotice> ApplyHourlyCap(NoticeKind kind, int64_t written, int cap,
                                           std::time_t at) {
  // With cap 20, notices 1 to 20 of the hour keep their kind and time, notice 21 becomes the
  // summary due at the next hour's start, and 22 onward are dropped.
  if (written > cap + 1) return std::nullopt;
  if (written == cap + 1) {
    // One summary for the rest of the hour, sent when the hour is over.
    return CappedNotice{NoticeKind::Summary, static_cast<std::time_t>((NoticeHour(at) + 1) * 3600)};
  }
  return CappedNotice{kind, at};
}

std::time_t RetentionCut(std::time_t now, std::optional<std::time_t> newest, int retentionDays) {
  // A newest report stamped after `now` is ignored. With 30 days, now on day 100 and the newest on
  // day 90, the cut falls on day 60.
  const std::time_t reference = newest && *newest < now ? *newest : now;
  return reference - static_cast<std::time_t>(retentionDays) * 86400;
}

std::time_t MonthStart(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return timegm(&tm);
}

std::time_t NextMonthStart(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_mon += 1;  // timegm carries December into January
  return timegm(&tm);
}

}  // namespace Server
