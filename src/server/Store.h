#pragma once
// The report server's store: the reports, the incidents they make up, and the outbox of
// notices. One interface, so that the embedded SQLite store and a shared database can
// stand behind the same intake; all SQL lives in the implementations.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/Channels.h"

namespace Server {

enum class Channel { Email = 0, Telegram = 1 };
const char* ChannelName(Channel channel);

// One accepted report as the intake prepares it, with its incident's key.
struct ReportRow {
  std::time_t ReceivedAt = 0;  // UTC seconds
  std::string RemoteAddr;      // the sender as the intake takes it
  std::string Host;
  std::string Text;            // decoded, byte for byte
  bool Parsed = false;
  std::string PublicIP;
  bool PublicIPDiffers = false;
  std::string SourceNetwork;   // "CIDR источника" as written
  std::string SourceName;
  std::string Target;
  std::string TraceDate;
  std::string Criteria;
  std::string ClientVersion;
  std::optional<bool> Forced;
  std::string HopsJson;
  std::string FirstProblemHop;  // address of the first problem row; empty when none
  bool LossStopsAtHop = false;
  // The incident's key.
  std::string IncidentSourceNetwork;
  std::string IncidentHopNetwork;  // empty when no public IPv4 problem hop
  std::string IncidentHopAddress;  // that hop's address
  std::string IncidentTarget;
};

// What the outbox policy needs to know while writing.
struct NoticePolicy {
  bool EmailOn = false;
  bool TelegramOn = false;
  int CapPerHour = 20;
};

struct WriteResult {
  int64_t ReportId = 0;
  int64_t IncidentId = 0;
};

// One notice due to be sent, with what its text is made of.
struct DueNotice {
  int64_t Id = 0;
  Channel Via = Channel::Email;
  int Tries = 0;
  NoticeContent Content;
};

struct CrowdAnswer {
  int64_t Players = 0;
  std::time_t OpenedAt = 0;
  std::string Hop;
};

class IReportStore {
 public:
  virtual ~IReportStore() = default;
  // Creates or upgrades the schema; false with a reason when the store is unusable.
  virtual bool Open(std::string& error) = 0;
  // Writes the rows, their incidents and their notices in one transaction; either
  // every row is committed (one result per row, in order) or none (nullopt).
  virtual std::optional<std::vector<WriteResult>> WriteBatch(const std::vector<ReportRow>& rows,
                                                             const NoticePolicy& policy,
                                                             std::string& error) = 0;
  // Pending notices of the channel that are due at `now`, oldest first.
  virtual std::vector<DueNotice> DueNotices(Channel channel, std::time_t now, int limit) = 0;
  // The earliest time a pending notice of the channel falls due; nullopt when none.
  virtual std::optional<std::time_t> NextDue(Channel channel) = 0;
  virtual bool MarkSent(int64_t noticeId, std::time_t now) = 0;
  virtual bool MarkFailed(int64_t noticeId, const std::string& error, std::time_t nextTry) = 0;
  // A notice of the incident has been accepted on the channel.
  virtual bool IncidentNoticeSent(int64_t incidentId, Channel channel) = 0;
  // The open incident that the sender's latest report of the target joined.
  virtual CrowdAnswer Crowd(const std::string& sender, const std::string& target,
                            std::time_t now) = 0;
  // A small write goes through (the health check).
  virtual bool CanWrite() = 0;
};

// The embedded store: `dataDir`/reports.sqlite in WAL mode, synchronous=FULL.
std::unique_ptr<IReportStore> MakeSqliteStore(const std::string& dataDir);

// An incident stays open while its reports come less than this apart.
constexpr std::time_t kIncidentGapSeconds = 30 * 60;
// Players counts that earn a follow-up notice: 10, 100, 1000, ...
bool IsPlayersMilestone(int64_t players);

}  // namespace Server
