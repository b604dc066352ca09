/*
 * Declares the support store's functions: the page reads, the incident workflow, and the users,
 * sessions and login-failure counts, each running on the connection it is passed. The vector lists
 * return the rows they read with no error signal, while optional and bool results report a missing
 * row or a failed statement.
 */
#pragma once
// The support team's queries over the embedded store's connection: the pages' lists and
// the accounts. The store holds the locks; these only run statements.
#include "history/Sqlite.h"
#include "server/store/Store.h"

namespace Server::SqliteSupport {

std::vector<IncidentSummary> ListIncidents(History::Connection& db, const IncidentFilter& filter);
std::optional<IncidentSummary> GetIncident(History::Connection& db, int64_t id);
// A bucketSeconds of zero or less means 300.
std::vector<TimelineBucket> IncidentTimeline(History::Connection& db, int64_t id,
                                             int bucketSeconds);
// An empty hopNetwork or target leaves that filter off.
std::vector<HopNetworkView> ListHopNetworks(History::Connection& db, std::time_t now,
                                            const std::string& hopNetwork,
                                            const std::string& target);
std::vector<ProviderView> ListProviders(History::Connection& db, std::time_t now);

// The workflow, on the writer's connection; SetIncidentState inside the caller's
// transaction.
bool SetIncidentState(History::Connection& db, int64_t id, IncidentState state,
                      const std::string& user, std::time_t now);
// A nullopt state records a plain note; returns false when the incident does not exist.
bool AddIncidentNote(History::Connection& db, int64_t id, const std::string& user,
                     std::optional<IncidentState> state, const std::string& text,
                     std::time_t now);
std::vector<IncidentNote> IncidentNotes(History::Connection& db, int64_t id);

std::vector<StoredReport> ListReports(History::Connection& db, const ReportFilter& filter);
std::optional<StoredReport> GetReport(History::Connection& db, int64_t id);
// A beforeId of zero or less starts from the newest entry.
std::vector<OutboxEntry> ListOutbox(History::Connection& db, const std::string& state, int limit,
                                    int64_t beforeId);

bool PutUser(History::Connection& db, const std::string& name, const std::string& passwordHash);
std::optional<std::string> UserPasswordHash(History::Connection& db, const std::string& name);
// Returns nullopt when the read fails, which keeps it apart from an empty list.
std::optional<std::vector<SupportUser>> ListUsers(History::Connection& db);
// Returns nullopt on failure, otherwise whether the user existed; it begins its own transaction.
std::optional<bool> RemoveUser(History::Connection& db, const std::string& name);
bool CreateSession(History::Connection& db, const std::string& tokenHash,
                   const SupportSession& session);
std::optional<SupportSession> FindSession(History::Connection& db, const std::string& tokenHash,
                                          std::time_t now);
bool DeleteSession(History::Connection& db, const std::string& tokenHash);
// Returns the count in the window, including the failure just recorded.
int64_t NoteLoginFailure(History::Connection& db, const std::string& key, std::time_t now,
                         std::time_t window);
int64_t LoginFailures(History::Connection& db, const std::string& key, std::time_t now,
                      std::time_t window);
void ClearLoginFailures(History::Connection& db, const std::string& key);

}  // namespace Server::SqliteSupport
