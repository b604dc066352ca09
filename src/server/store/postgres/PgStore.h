#pragma once
// The shared store over PostgreSQL: any number of receivers on one database. Incidents
// are counted by upserts on unique keys, a batch's rows take their locks in one order
// (and the batch is tried again after a deadlock), notices are claimed with row locks
// and leases, and reports live in monthly partitions.
#include <mutex>
#include <set>

#include "server/store/postgres/PgConnection.h"
#include "server/store/Store.h"

namespace Server {

class PgStore final : public IStore {
 public:
  PgStore(std::string url, std::string password);

  bool Open(std::string& error) override;
  std::optional<std::vector<WriteResult>> WriteBatch(const std::vector<ReportRow>& rows,
                                                     const NoticePolicy& policy,
                                                     std::string& error) override;
  std::vector<DueNotice> ClaimNotices(Channel channel, const std::string& holder, std::time_t now,
                                      int limit) override;
  std::optional<std::time_t> NextDue(Channel channel) override;
  bool MarkSent(int64_t noticeId, const std::string& holder, std::time_t now) override;
  bool MarkFailed(int64_t noticeId, const std::string& holder, const std::string& error,
                  std::time_t nextTry) override;
  bool IncidentNoticeSent(int64_t incidentId, Channel channel) override;
  CrowdAnswer Crowd(const std::string& sender, const std::string& target, std::time_t now) override;
  std::optional<int> WriteClosingNotices(std::time_t now, const NoticePolicy& policy,
                                         std::string& error) override;
  bool CanWrite() override;
  bool Maintain(std::time_t now, int retentionDays, std::string& error) override;

  std::vector<IncidentSummary> ListIncidents(const IncidentFilter& filter) override;
  std::optional<IncidentSummary> GetIncident(int64_t id) override;
  std::vector<TimelineBucket> IncidentTimeline(int64_t id, int bucketSeconds) override;
  bool SetIncidentState(int64_t id, IncidentState state, const std::string& user,
                        std::time_t now) override;
  bool AddIncidentNote(int64_t id, const std::string& user, const std::string& text,
                       std::time_t now) override;
  std::vector<IncidentNote> IncidentNotes(int64_t id) override;
  std::vector<HopNetworkView> ListHopNetworks(std::time_t now, const std::string& hopNetwork,
                                              const std::string& target) override;
  std::vector<ProviderView> ListProviders(std::time_t now) override;
  std::vector<StoredReport> ListReports(const ReportFilter& filter) override;
  std::optional<StoredReport> GetReport(int64_t id) override;
  std::vector<OutboxEntry> ListOutbox(const std::string& state, int limit,
                                      int64_t beforeId) override;
  bool PutUser(const std::string& name, const std::string& passwordHash) override;
  std::optional<std::string> UserPasswordHash(const std::string& name) override;
  std::optional<std::vector<SupportUser>> ListUsers() override;
  std::optional<bool> RemoveUser(const std::string& name) override;
  bool CreateSession(const std::string& tokenHash, const SupportSession& session) override;
  std::optional<SupportSession> FindSession(const std::string& tokenHash, std::time_t now) override;
  bool DeleteSession(const std::string& tokenHash) override;
  int64_t NoteLoginFailure(const std::string& key, std::time_t now, std::time_t window) override;
  int64_t LoginFailures(const std::string& key, std::time_t now, std::time_t window) override;
  void ClearLoginFailures(const std::string& key) override;

 private:
  enum class Outcome { Done, Retry, Failed };
  Outcome TryBatch(Pg::Connection& conn, const std::vector<ReportRow>& rows,
                   const NoticePolicy& policy, std::vector<WriteResult>& results,
                   std::string& error);
  // The monthly partitions holding `months` (their first seconds) exist afterwards.
  bool EnsurePartitions(Pg::Connection& conn, const std::set<std::time_t>& months,
                        std::string& error);
  bool DropPartitionsBefore(Pg::Connection& conn, std::time_t cut, std::string& error);
  // One statement on a pooled connection (autocommit); an empty result when no
  // connection could be had.
  Pg::Result Run(const Pg::Sql& sql, const Pg::Params& params = {});

  Pg::Pool m_pool;
  std::mutex m_monthsMutex;
  std::set<std::time_t> m_months;  // partitions known to exist
};

}  // namespace Server
