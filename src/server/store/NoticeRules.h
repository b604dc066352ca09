#pragma once
// What both stores decide alike while writing: which notice a report earns, what the
// hourly cap makes of it, and the names the outbox stores. Kept apart from the SQL so
// that the embedded and the shared store cannot drift apart.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "server/store/Store.h"

namespace Server {

const char* KindName(NoticeKind kind);
NoticeKind KindFromName(const std::string& name);
std::optional<Channel> ChannelFromName(const std::string& name);

// The notice a report earns. Only loss that reaches the target is worth telling: the
// opening goes with the incident's first report whose loss reaches it (`reaches`, with
// `reachReports` the count after it), a players' milestone with a report that brought a
// new player (`players` the count after him, 0 when he was not new) to an incident whose
// loss reaches the target. A resolved incident earns nothing more.
std::optional<NoticeKind> NoticeFor(bool reaches, int64_t reachReports, int64_t players,
                                    bool resolved);

// The notice as the hour's allowance lets it be written: `written` counts the channel's
// notices of the hour with this one. Nullopt: held back (the hour's summary counts it).
struct CappedNotice {
  NoticeKind Kind = NoticeKind::Opened;
  std::time_t DueAt = 0;
};
std::optional<CappedNotice> ApplyHourlyCap(NoticeKind kind, int64_t written, int cap,
                                           std::time_t at);

// An incident's notice state on a channel from the best of its outbox rows, ranked by
// both stores' queries as sent 3, failed 2, pending 1, none 0.
inline NoticeState NoticeStateOfRank(int64_t rank) {
  switch (rank) {
    case 3:
      return NoticeState::Sent;
    case 2:
      return NoticeState::Failed;
    case 1:
      return NoticeState::Pending;
    default:
      return NoticeState::None;
  }
}

// A list's length as the pages ask for it: 100 when unset, never more than 10,000.
inline int ListLimit(int limit) { return limit <= 0 ? 100 : (limit < 10000 ? limit : 10000); }

// The hour a notice is counted in.
inline int64_t NoticeHour(std::time_t at) { return static_cast<int64_t>(at) / 3600; }

// How long a sender holds a notice it took; when the lease runs out (the sender died
// mid-send) another may take it.
constexpr std::time_t kNoticeLeaseSeconds = 60;

// The time before which stored reports are old: `retentionDays` before the clock and
// before the newest stored report (nullopt: none stored), whichever is earlier.
std::time_t RetentionCut(std::time_t now, std::optional<std::time_t> newest, int retentionDays);

// The first second (UTC) of the month holding `t`, and of the month after it.
std::time_t MonthStart(std::time_t t);
std::time_t NextMonthStart(std::time_t t);

}  // namespace Server
