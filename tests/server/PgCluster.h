#pragma once
// A throwaway PostgreSQL cluster for the tests of one test program: initdb in a
// temporary folder, listening only on a Unix socket there, run as an unprivileged user
// when the test runs as root, stopped (and its folder removed) when the program ends —
// by a watchdog if the program dies without cleaning up.
#include <cstdint>
#include <string>

namespace ServerTest {

class PgCluster {
 public:
  // This program's cluster, started at the first call; nullptr with the reason when it
  // cannot start.
  static PgCluster* Shared(std::string& error);
  // True when the PostgreSQL programs are installed at all.
  static bool Installed();

  // A fresh, empty database; its postgresql:// address.
  std::string NewDatabase(std::string& error);
  // A fresh database owned by a role that must give its password (scram-sha-256),
  // as a production server's is; its postgresql:// address without the password. The
  // cluster's own user keeps signing in without one.
  std::string NewPasswordDatabase(const std::string& role, const std::string& password,
                                  std::string& error);
  // pg_ctl stop -m fast / start, for the tests of a restarted server.
  bool Stop();
  bool Start();

  ~PgCluster();

 private:
  PgCluster() = default;
  bool Init(std::string& error);
  int Run(const std::string& command) const;
  bool Create(const std::string& name, std::string* error = nullptr);

  std::string m_dir;     // the temporary folder: the data folder and the socket
  std::string m_asUser;  // the prefix that runs a command as the unprivileged user
  int m_databases = 0;
};

// The first column of the first row of a query on the database; -1 without a row.
int64_t PgQueryInt(const std::string& url, const std::string& sql);
// Runs statements; empty when they all went through, else the error.
std::string PgExec(const std::string& url, const std::string& sql);
std::string PgQueryText(const std::string& url, const std::string& sql);

}  // namespace ServerTest
