/*
 * Gives each backend test a fresh database and a store on it. BackendTest::SetUp calls
 * Database::Prepare, which for PostgreSQL asks the shared cluster for a new database and keeps its
 * URL, then NewStore and Open, in that order. Prepare's string carries three outcomes: empty when
 * ready, a "SKIP: " prefix that SetUp turns into a skipped test, and any other text as a failure.
 * The query helpers branch on the backend: SQLite goes to the temporary folder, PostgreSQL to
 * m_url.
 */
#include "server/StoreBackends.h"

#include "server/PgCluster.h"
#include "history/Sqlite.h"
#include "server/ServerTestSupport.h"

namespace ServerTest {

void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::Sqlite ? "SQLite" : "PostgreSQL");
}

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

std::string Database::Prepare() {
  // SQLite needs no preparing: m_url stays empty and the store gets only the temporary folder.
  if (m_backend == Backend::Sqlite) return "";
  if (!PgCluster::Installed())
    return "SKIP: PostgreSQL 15 is not installed (/usr/lib/postgresql/15/bin)";
  std::string error;
  PgCluster* cluster = PgCluster::Shared(error);
  if (!cluster) return error;
  m_url = cluster->NewDatabase(error);
  return m_url.empty() ? error : "";
}

std::unique_ptr<Server::IStore> Database::NewStore() {
  std::string error;
  auto store = Server::MakeStore(m_url, m_dir.Path().string(), error);
  EXPECT_TRUE(store) << error;
  return store;
}

int64_t Database::QueryInt(const std::string& sql) {
  return m_backend == Backend::Sqlite ? ServerTest::QueryInt(m_dir.Path(), sql)
                                      : PgQueryInt(m_url, sql);
}

std::string Database::Exec(const std::string& sql) {
  if (m_backend == Backend::Postgres) return PgExec(m_url, sql);
  History::Connection db;
  // Opens its own connection to reports.sqlite in the folder the store was given; the 5000 ms busy
  // timeout lets a statement wait for a lock held by another connection instead of failing at
  // once.
  if (db.Open((m_dir.Path() / "reports.sqlite").string()) != SQLITE_OK) return db.ErrorText();
  db.Exec("PRAGMA busy_timeout = 5000;");
  return db.Exec(sql.c_str()) == SQLITE_OK ? "" : db.ErrorText();
}

std::string Database::QueryText(const std::string& sql) {
  return m_backend == Backend::Sqlite ? ServerTest::QueryText(m_dir.Path(), sql)
                                      : PgQueryText(m_url, sql);
}

void BackendTest::SetUp() {
  const std::string problem = m_db.Prepare();
  // The prefix check comes before ASSERT_EQ, or a backend that cannot run here would count as a
  // failed test rather than a skipped one.
  if (problem.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << problem;
  ASSERT_EQ(problem, "");
  m_store = m_db.NewStore();
  ASSERT_TRUE(m_store);
  std::string error;
  ASSERT_TRUE(m_store->Open(error)) << error;
}

}  // namespace ServerTest
