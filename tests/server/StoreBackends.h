#pragma once
// The store tests run every case on each backend from one table: the SQLite file in a
// temporary folder and a fresh database in this program's throwaway PostgreSQL cluster.
// The PostgreSQL instances carry "Postgres" in their names, which gives them the label of
// the cluster tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "server/store/Store.h"
#include "support/TempDir.h"

namespace ServerTest {

enum class Backend { Sqlite, Postgres };
void PrintTo(Backend backend, std::ostream* out);
// The instance names: "Sqlite", "Postgres".
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

// One database of the backend for one test: its stores and a look at its tables.
class Database {
 public:
  explicit Database(Backend backend) : m_backend(backend) {}

  // Empty when ready; else why not: "SKIP: ..." when the backend cannot run here.
  std::string Prepare();
  // A store on the database, not yet opened.
  std::unique_ptr<Server::IStore> NewStore();

  int64_t QueryInt(const std::string& sql);
  // Runs statements outside any store; empty when they went through, else the error.
  std::string Exec(const std::string& sql);
  std::string QueryText(const std::string& sql);
  const std::string& Url() const { return m_url; }
  Backend Kind() const { return m_backend; }

 private:
  Backend m_backend;
  TestSupport::TempDir m_dir;
  std::string m_url;  // empty: the SQLite file in m_dir
};

// A test on each backend: a fresh database and an opened store on it. The test is
// skipped when its backend cannot run here.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;

  Database m_db{GetParam()};
  std::unique_ptr<Server::IStore> m_store;
};

// The table of backends: INSTANTIATE_TEST_SUITE_P(Backends, Fixture, AllBackends(),
// BackendName).
inline auto AllBackends() { return ::testing::Values(Backend::Sqlite, Backend::Postgres); }

}  // namespace ServerTest
