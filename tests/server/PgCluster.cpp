#include "server/PgCluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace ServerTest {

namespace {

const char* const kBin = "/usr/lib/postgresql/15/bin";

std::unique_ptr<PgCluster>& Instance() {
  static std::unique_ptr<PgCluster> cluster;
  return cluster;
}

PGresult* Query(const std::string& url, const std::string& sql, PGconn*& conn) {
  conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) return nullptr;
  return PQexec(conn, sql.c_str());
}

}  // namespace

bool PgCluster::Installed() { return std::filesystem::exists(std::string(kBin) + "/initdb"); }

PgCluster* PgCluster::Shared(std::string& error) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::unique_ptr<PgCluster>& cluster = Instance();
  if (!cluster) {
    std::unique_ptr<PgCluster> fresh(new PgCluster);
    if (!fresh->Init(error)) return nullptr;
    cluster = std::move(fresh);
    // Static destructors run after the tests; a test program that exits normally stops
    // its cluster there.
    std::atexit([] { Instance().reset(); });
  }
  return cluster.get();
}

int PgCluster::Run(const std::string& command) const {
  return std::system((m_asUser + command + " >>" + m_dir + "/ctl.log 2>&1").c_str());
}

bool PgCluster::Init(std::string& error) {
  char folder[] = "/tmp/mtrk-pg-XXXXXX";
  if (!mkdtemp(folder)) {
    error = "cannot create a temporary folder";
    return false;
  }
  m_dir = folder;
  if (geteuid() == 0) {
    // PostgreSQL refuses to run as root: the cluster belongs to nobody.
    if (std::system(("chown nobody:nogroup " + m_dir).c_str()) != 0) {
      error = "cannot hand " + m_dir + " to nobody";
      return false;
    }
    m_asUser = "cd " + m_dir + " && setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  } else {
    m_asUser = "cd " + m_dir + " && ";
  }
  // Each test runs in a process of its own: the first one's fresh cluster is kept in the
  // build folder as a template that the others copy, which is much quicker than initdb.
  // initdb's own syncing is skipped (the folders are thrown away); the server keeps
  // fsync on.
  const std::string templ = std::string(MTRK_TEST_BINARY_DIR) + "/pg15-template";
  const int lock = ::open((templ + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    error = "cannot lock " + templ + ".lock";
    if (lock >= 0) ::close(lock);
    return false;
  }
  bool made = false;
  if (std::filesystem::exists(templ + "/PG_VERSION")) {
    made = std::system(("cp -a " + templ + " " + m_dir + "/data" +
                        (geteuid() == 0 ? " && chown -R nobody:nogroup " + m_dir + "/data" : ""))
                           .c_str()) == 0;
  } else if (Run(std::string(kBin) + "/initdb -D " + m_dir + "/data -U postgres -A trust" +
                 " -E UTF8 --locale=C --no-sync --wal-segsize=1") == 0 &&
             Start() && Create("test_1") && Stop()) {
    // The template holds the first test's database ready, so that most tests need no
    // CREATE DATABASE (which syncs several megabytes).
    made = true;
    std::error_code ec;
    std::filesystem::remove_all(templ + ".tmp", ec);
    if (std::system(("cp -a " + m_dir + "/data " + templ + ".tmp").c_str()) == 0)
      std::filesystem::rename(templ + ".tmp", templ, ec);
  }
  ::close(lock);
  if (!made) {
    error = "initdb failed; see " + m_dir + "/ctl.log";
    return false;
  }
  if (!Start()) {
    error = "the test cluster did not start; see " + m_dir + "/ctl.log";
    return false;
  }
  // Should this program die without its exit handlers, the cluster goes with it.
  const int watchdog =
      std::system(("(while kill -0 " + std::to_string(getpid()) +
                   " 2>/dev/null; do sleep 1; done; " + m_asUser + kBin + "/pg_ctl -D " + m_dir +
                   "/data -m immediate stop; rm -rf " + m_dir + ") >/dev/null 2>&1 </dev/null &")
                      .c_str());
  if (watchdog != 0) {
    error = "cannot start the cluster's watchdog";
    return false;
  }
  return true;
}

bool PgCluster::Start() {
  return Run(std::string(kBin) + "/pg_ctl -D " + m_dir + "/data -w -t 30 -l " + m_dir +
             "/server.log -o \"-c listen_addresses='' -k " + m_dir +
             " -c fsync=on -c max_connections=100\" start") == 0;
}

bool PgCluster::Stop() {
  return Run(std::string(kBin) + "/pg_ctl -D " + m_dir + "/data -w -t 30 -m fast stop") == 0;
}

PgCluster::~PgCluster() {
  Run(std::string(kBin) + "/pg_ctl -D " + m_dir + "/data -w -t 30 -m immediate stop");
  std::error_code ec;
  std::filesystem::remove_all(m_dir, ec);
}

bool PgCluster::Create(const std::string& name, std::string* error) {
  const std::string admin = "postgresql://postgres@/postgres?host=" + m_dir;
  PGconn* conn = nullptr;
  PGresult* result = Query(admin, "CREATE DATABASE " + name, conn);
  const bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok && error) *error = std::string("CREATE DATABASE failed: ") + PQerrorMessage(conn);
  PQclear(result);
  PQfinish(conn);
  return ok;
}

std::string PgCluster::NewDatabase(std::string& error) {
  const std::string name = "test_" + std::to_string(++m_databases);
  if (m_databases > 1 && !Create(name, &error)) return "";
  return "postgresql://postgres@/" + name + "?host=" + m_dir;
}

std::string PgCluster::NewPasswordDatabase(const std::string& role, const std::string& password,
                                          std::string& error) {
  {
    std::ofstream hba(m_dir + "/data/pg_hba.conf", std::ios::trunc);
    hba << "local all postgres trust\nlocal all all scram-sha-256\n";
    if (!hba) {
      error = "cannot write pg_hba.conf";
      return "";
    }
  }
  // Apart from the test_N names, the first of which the template already holds.
  const std::string name = "owned_" + std::to_string(++m_databases);
  const std::string admin = "postgresql://postgres@/postgres?host=" + m_dir;
  for (const std::string& sql :
       {std::string("SELECT pg_reload_conf()"),
        "CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'",
        "CREATE DATABASE " + name + " OWNER " + role}) {
    PGconn* conn = nullptr;
    PGresult* result = Query(admin, sql, conn);
    const bool ok = result && (PQresultStatus(result) == PGRES_COMMAND_OK ||
                               PQresultStatus(result) == PGRES_TUPLES_OK);
    if (!ok) error = sql.substr(0, 20) + " failed: " + PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    if (!ok) return "";
  }
  return "postgresql://" + role + "@/" + name + "?host=" + m_dir;
}

int64_t PgQueryInt(const std::string& url, const std::string& sql) {
  PGconn* conn = nullptr;
  PGresult* result = Query(url, sql, conn);
  int64_t value = -1;
  if (result && PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 &&
      !PQgetisnull(result, 0, 0))
    value = std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
  PQclear(result);
  PQfinish(conn);
  return value;
}

std::string PgExec(const std::string& url, const std::string& sql) {
  PGconn* conn = nullptr;
  PGresult* result = Query(url, sql, conn);
  std::string error;
  if (!result || (PQresultStatus(result) != PGRES_COMMAND_OK &&
                  PQresultStatus(result) != PGRES_TUPLES_OK))
    error = conn ? PQerrorMessage(conn) : "no connection";
  PQclear(result);
  PQfinish(conn);
  return error;
}

std::string PgQueryText(const std::string& url, const std::string& sql) {
  PGconn* conn = nullptr;
  PGresult* result = Query(url, sql, conn);
  std::string value = "<no row>";
  if (result && PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
    value = PQgetvalue(result, 0, 0);
  PQclear(result);
  PQfinish(conn);
  return value;
}

}  // namespace ServerTest
