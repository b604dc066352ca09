#pragma once
// The report server's store: the reports, the incidents they make up, and the outbox of
// notices. One interface, so that the embedded SQLite store and a shared database can
// stand behind the same intake; all SQL lives in the implementations.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/store/Notice.h"

namespace Server {

// What every stage asks for the time, so that tests can set it.
using Clock = std::function<std::time_t()>;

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
  // The loss stops at the problem hop (the hop only rate-limits its answers); a report
  // whose loss reaches the target is the kind worth telling the team about. A property
  // of the report, not of its incident: two runs of one player over one fault may differ.
  bool LossStopsAtHop = false;
  // The incident's key: one fault is one players' network, one failing hop's /24 and
  // one target.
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

// The crowd line counts only players whose loss reaches the target, and only for a
// caller whose own loss in the incident reached it.
struct CrowdAnswer {
  int64_t Players = 0;
  std::time_t OpenedAt = 0;
  std::string Hop;
};

// --- What the support team's pages read -------------------------------------------

// How far a channel's notices of an incident got.
enum class NoticeState { None, Pending, Failed, Sent };

struct IncidentFilter {
  std::string Target;   // exact target
  std::string Network;  // a CIDR block or address: the players' network or the hop's
  std::string Address;  // a player's address: incidents he reported to
  std::time_t From = 0;  // last report at or after (0: any)
  std::time_t To = 0;    // first report before (0: any)
  bool OpenOnly = false;  // a report less than kIncidentGapSeconds before `Now`
  std::time_t Now = 0;
  int Limit = 100;
  int64_t BeforeId = 0;  // paging: only incidents with a smaller id (0: from the newest)
};

// An incident's place in the team's work.
enum class IncidentState { New, InWork, Resolved };
// "new", "in_work", "resolved": the stored and the /api/ names.
const char* IncidentStateName(IncidentState state);
std::optional<IncidentState> IncidentStateFromName(const std::string& name);

struct IncidentSummary {
  int64_t Id = 0;
  std::string Target;
  std::string SourceNetwork;  // the players' provider network
  std::string HopNetwork;     // the network of the hop where loss starts
  std::string HopAddress;
  bool LossStopsAtHop = false;  // no report's loss reaches the target (ReachReports == 0)
  int64_t Players = 0;
  int64_t Reports = 0;
  int64_t ReachReports = 0;  // reports whose loss reaches the target
  int64_t ReachPlayers = 0;  // players with such a report
  IncidentState State = IncidentState::New;
  std::string Assignee;      // who took it; empty while nobody
  int64_t PreviousId = 0;    // the earlier incident of the same fault (0: none)
  std::string LatestNote;    // the team's newest written note; empty when none
  std::time_t OpenedAt = 0;
  std::time_t LastSeen = 0;
  int64_t FirstReportId = 0;
  NoticeState Email = NoticeState::None;
  NoticeState Telegram = NoticeState::None;
};

// Reports and distinct players of an incident in one time bucket.
struct TimelineBucket {
  std::time_t Start = 0;
  int64_t Reports = 0;
  int64_t Players = 0;
};

struct StoredReport {
  int64_t Id = 0;
  int64_t IncidentId = 0;
  ReportRow Row;  // the incident key fields are left empty
};

struct ReportFilter {
  // A player's address (sender or the public address his report names) or a CIDR block
  // holding it; empty: any.
  std::string AddressOrNetwork;
  int64_t IncidentId = 0;  // 0: any
  std::time_t From = 0;
  std::time_t To = 0;
  int Limit = 100;
  int64_t BeforeId = 0;
};

struct OutboxEntry {
  int64_t Id = 0;
  Channel Via = Channel::Email;
  int64_t IncidentId = 0;
  NoticeKind Kind = NoticeKind::Opened;
  std::string State;  // "pending", "failed", "sent"
  int Tries = 0;
  std::time_t CreatedAt = 0;
  std::time_t NextTryAt = 0;
  std::time_t SentAt = 0;  // 0 while not sent
  std::string LastError;
};

// A note of the team on an incident; state changes are noted too.
struct IncidentNote {
  int64_t Id = 0;
  std::string Author;
  std::time_t At = 0;  // UTC
  std::optional<IncidentState> State;  // set: the note is this state change
  std::string Text;
};

// Open incidents behind one failing hop network and target, grouped by players' network.
struct HopNetworkView {
  std::string HopNetwork;
  std::string Target;
  std::string HopAddress;  // of the newest incident
  int64_t Networks = 0;    // players' networks with an open incident behind it
  int64_t Players = 0;     // summed over those incidents
  int64_t Reports = 0;
  std::vector<IncidentSummary> Incidents;  // newest first
};

// One players' network with its incidents of the last day.
struct ProviderView {
  std::string SourceNetwork;
  int64_t OpenIncidents = 0;
  int64_t Incidents = 0;  // seen within the day
  int64_t Players = 0;    // summed over the day's incidents
  int64_t Reports = 0;
  std::time_t LastSeen = 0;
};

// A signed-in member of the support team; the token itself is never stored, only its
// hash.
struct SupportSession {
  std::string User;
  std::string CsrfToken;
  std::time_t ExpiresAt = 0;
};

// A member of the support team as the accounts list shows him.
struct SupportUser {
  std::string Name;
  std::time_t CreatedAt = 0;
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
  // Takes up to `limit` pending notices of the channel that are due at `now` and not
  // held by another sender's running lease, oldest first, and leases them to `holder`
  // until `now + kNoticeLeaseSeconds`: several senders (receivers) on one database
  // never take the same notice, and a notice whose sender died becomes due again when
  // its lease ends.
  virtual std::vector<DueNotice> ClaimNotices(Channel channel, const std::string& holder,
                                              std::time_t now, int limit) = 0;
  // The earliest time a pending notice of the channel falls due (its lease counted);
  // nullopt when none.
  virtual std::optional<std::time_t> NextDue(Channel channel) = 0;
  // The outcome of a try; only the notice's leaseholder may record it (false otherwise,
  // e.g. when the lease ran out and another sender took the notice).
  virtual bool MarkSent(int64_t noticeId, const std::string& holder, std::time_t now) = 0;
  virtual bool MarkFailed(int64_t noticeId, const std::string& holder, const std::string& error,
                          std::time_t nextTry) = 0;
  // A notice of the incident has been accepted on the channel.
  virtual bool IncidentNoticeSent(int64_t incidentId, Channel channel) = 0;
  // The open incident that the sender's latest report of the target joined.
  virtual CrowdAnswer Crowd(const std::string& sender, const std::string& target,
                            std::time_t now) = 0;
  // Writes the closing notice of every incident that ended by `now` (no report for
  // kIncidentGapSeconds, or resolved) to each channel that announced its opening; the
  // number written, or nullopt with a reason.
  virtual std::optional<int> WriteClosingNotices(std::time_t now, const NoticePolicy& policy,
                                                 std::string& error) = 0;
  // Whether a report could be written now, checked without a disk sync of its own, so
  // that a health check asked often costs the intake nothing (a full disk fails it).
  virtual bool CanWrite() = 0;
  // Housekeeping, run at start and hourly: room for the coming reports and the removal
  // of reports received more than `retentionDays` before `now` and before the newest
  // stored report (a clock set far ahead never empties the store), with the incidents
  // that ended before then. False with a reason when a step failed.
  virtual bool Maintain(std::time_t now, int retentionDays, std::string& error) = 0;
};

// What the support team's pages and accounts read and write.
class ISupportStore {
 public:
  virtual ~ISupportStore() = default;
  // --- The pages. Lists are newest first. ---
  virtual std::vector<IncidentSummary> ListIncidents(const IncidentFilter& filter) = 0;
  virtual std::optional<IncidentSummary> GetIncident(int64_t id) = 0;
  virtual std::vector<TimelineBucket> IncidentTimeline(int64_t id, int bucketSeconds) = 0;
  // Reports without their texts' weight is the caller's choice: Row.Text is filled.
  virtual std::vector<StoredReport> ListReports(const ReportFilter& filter) = 0;
  virtual std::optional<StoredReport> GetReport(int64_t id) = 0;
  // The team's workflow. A state change is noted under the user's name; "in work" makes
  // him the assignee; "resolved" ends the incident: the fault's next report opens a new
  // one that names it as its previous. False when there is no such incident.
  virtual bool SetIncidentState(int64_t id, IncidentState state, const std::string& user,
                                std::time_t now) = 0;
  virtual bool AddIncidentNote(int64_t id, const std::string& user, const std::string& text,
                               std::time_t now) = 0;
  virtual std::vector<IncidentNote> IncidentNotes(int64_t id) = 0;
  // Failing hop networks with open incidents of more than one players' network first,
  // then by players; each with its incidents. `hopNetwork` empty: all.
  virtual std::vector<HopNetworkView> ListHopNetworks(std::time_t now,
                                                      const std::string& hopNetwork,
                                                      const std::string& target) = 0;
  // Players' networks with incidents seen in the day before `now`: those with open incidents
  // first, then most players.
  virtual std::vector<ProviderView> ListProviders(std::time_t now) = 0;
  // state: "pending", "failed", "sent" or empty for all.
  virtual std::vector<OutboxEntry> ListOutbox(const std::string& state, int limit,
                                              int64_t beforeId) = 0;

  // --- The support team's accounts. ---
  // Creates the user or replaces his password hash (an Argon2id string).
  virtual bool PutUser(const std::string& name, const std::string& passwordHash) = 0;
  virtual std::optional<std::string> UserPasswordHash(const std::string& name) = 0;
  // Every account by name; nullopt when the store cannot be read.
  virtual std::optional<std::vector<SupportUser>> ListUsers() = 0;
  // Removes the account and every session of it in one step: a removed member is
  // signed out at once. False when there was no such user, nullopt on a store error.
  virtual std::optional<bool> RemoveUser(const std::string& name) = 0;
  virtual bool CreateSession(const std::string& tokenHash, const SupportSession& session) = 0;
  // The session when it exists and has not expired at `now`.
  virtual std::optional<SupportSession> FindSession(const std::string& tokenHash,
                                                    std::time_t now) = 0;
  virtual bool DeleteSession(const std::string& tokenHash) = 0;
  // Counts a failed login for the key (an address or a name) and returns the failures
  // within the window ending at `now`; ClearLoginFailures after a success.
  virtual int64_t NoteLoginFailure(const std::string& key, std::time_t now,
                                   std::time_t window) = 0;
  virtual int64_t LoginFailures(const std::string& key, std::time_t now, std::time_t window) = 0;
  virtual void ClearLoginFailures(const std::string& key) = 0;
};

// A store: both sides over one database.
class IStore : public IReportStore, public ISupportStore {};

// A postgresql:// address that carries a password (user:password@ or ?password=).
bool DatabaseUrlHasPassword(const std::string& url);
inline constexpr const char* kDatabasePasswordInUrl =
    "the database address must not carry a password; put it in a file named by "
    "--database-password-file (database_password_file)";

// The embedded store: `dataDir`/reports.sqlite in WAL mode, synchronous=FULL.
std::unique_ptr<IStore> MakeSqliteStore(const std::string& dataDir);

// The store the settings name: the shared database when `database` is set, else the
// embedded one in `dataDir`. Nullptr with a reason when the address is not usable.
std::unique_ptr<IStore> MakeStore(const std::string& database, const std::string& dataDir,
                                  std::string& error);
// The same with the shared database's password (read from its file), passed to the
// server beside the address; without one libpq looks in ~/.pgpass.
std::unique_ptr<IStore> MakeStore(const std::string& database, const std::string& password,
                                  const std::string& dataDir, std::string& error);

// An incident stays open while its reports come less than this apart.
constexpr std::time_t kIncidentGapSeconds = 30 * 60;
// Players counts that earn a follow-up notice: 10, 100, 1000, ...
bool IsPlayersMilestone(int64_t players);

}  // namespace Server
