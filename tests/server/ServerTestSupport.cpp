/*
 * Gives the report server's tests ways to start it and talk to it: the server inside the test
 * process on system-chosen loopback ports (LiveServer), the built program as a child process
 * (ServerProcess), and clients speaking through httplib or through raw sockets bound to a chosen
 * 127.x address. Results are checked by opening reports.sqlite in the data folder on a fresh
 * connection for each query. A ServerProcess method that sees the child end sets the pid to -1, so
 * the destructor kills only a child still tracked.
 */
#include "server/ServerTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <fstream>
#include <thread>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

#include "history/Sqlite.h"
#include "server/Log.h"

namespace ServerTest {

Server::ReportRow Row(const std::string& sender, const std::string& sourceNetwork,
                      const std::string& hopNetwork, const std::string& target, std::time_t at,
                      bool lossStopsAtHop) {
  Server::ReportRow row;
  row.ReceivedAt = at;
  row.RemoteAddr = sender;
  row.Host = target;
  row.Text = "report of " + sender;
  row.Target = target;
  row.LossStopsAtHop = lossStopsAtHop;
  row.IncidentSourceNetwork = sourceNetwork;
  row.IncidentHopNetwork = hopNetwork;
  row.IncidentHopAddress = hopNetwork.substr(0, hopNetwork.rfind('.')) + ".5";
  row.IncidentTarget = target;
  return row;
}

namespace {
// Opens the caller's connection, so the returned statement is usable only while that db lives;
// failures become test expectations, not exceptions.
History::Statement Query(History::Connection& db, const std::filesystem::path& dataDir,
                         const std::string& sql) {
  EXPECT_EQ(db.Open((dataDir / "reports.sqlite").string()), SQLITE_OK);
  // The server may hold a lock on the same file; waiting up to 5 s keeps the test's read from
  // failing as busy.
  db.Exec("PRAGMA busy_timeout = 5000;");
  History::Statement q(db, sql);
  EXPECT_TRUE(q.Ok()) << sql << ": " << db.ErrorText();
  return q;
}
}  // namespace

int64_t QueryInt(const std::filesystem::path& dataDir, const std::string& sql) {
  History::Connection db;
  History::Statement q = Query(db, dataDir, sql);
  // -1 when the statement failed to prepare or produced no row.
  if (!q.Ok() || q.Step() != SQLITE_ROW) return -1;
  return q.Int(0);
}

std::string QueryText(const std::filesystem::path& dataDir, const std::string& sql) {
  History::Connection db;
  History::Statement q = Query(db, dataDir, sql);
  // "<no row>" marks a failed or empty query, so a test comparing text fails visibly instead of
  // matching an empty column.
  if (!q.Ok() || q.Step() != SQLITE_ROW) return "<no row>";
  return q.Text(0);
}

LiveServer::LiveServer(Server::ServerConfig config, Server::ServerHooks hooks) {
  Server::SetLogQuiet(true);
  // Port 0 lets the system pick a free port, read back afterwards through Port(), so tests running
  // side by side never collide.
  config.ListenHost = "127.0.0.1";
  config.ListenPort = 0;
  config.Listen = "127.0.0.1:0";
  // The support listener too, so that tests running side by side never meet on a port.
  config.SupportHost = "127.0.0.1";
  config.SupportPort = 0;
  config.SupportListen = "127.0.0.1:0";
  // Only the name "server-data" is replaced by a folder inside this object's temporary folder; any
  // other folder the caller names is used as it is.
  if (config.DataDir == "server-data") config.DataDir = (m_tmp.Path() / "data").string();
  m_dataDir = config.DataDir;
  m_server = std::make_unique<Server::ReportServer>(config, hooks);
  // A failed start is kept, not thrown; tests check Started() and print StartError().
  m_started = m_server->Start(m_error);
}

LiveServer::~LiveServer() { m_server->Stop(); }

std::string LiveServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

Reply Request(int port, const std::string& method, const std::string& path,
              const std::string& body,
              const std::vector<std::pair<std::string, std::string>>& headers,
              int timeoutSeconds) {
  // On a refused connection or a timeout the result is empty, and the returned Reply keeps status
  // 0.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(timeoutSeconds, 0);
  client.set_connection_timeout(timeoutSeconds, 0);
  httplib::Headers h;
  for (const auto& [name, value] : headers) h.emplace(name, value);
  // Any method other than POST or HEAD is sent as GET.
  httplib::Result result =
      method == "POST"   ? client.Post(path, h, body, "application/x-www-form-urlencoded")
      : method == "HEAD" ? client.Head(path, h)
                         : client.Get(path, h);
  if (!result) return {};
  return {result->status, result->body};
}

std::string FormBody(const std::string& host, const std::string& text) {
  // Percent-encodes every byte outside this set: UTF-8 Cyrillic bytes, CR, LF, space, '&', '=' and
  // '+' all become %XX, so CR LF gives %0D%0A.
  const auto encode = [](const std::string& value) {
    static const std::string kPass =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$'()*,";
    std::string out;
    for (unsigned char c : value) {
      if (kPass.find(static_cast<char>(c)) != std::string::npos) {
        out += static_cast<char>(c);
      } else {
        char hex[4];
        // Four bytes hold '%', two hex digits and the terminator; c is unsigned, so a byte above
        // 0x7F prints as two digits.
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  };
  return "host=" + encode(host) + "&text=" + encode(text);
}

}  // namespace ServerTest

namespace ServerTest {

// The socket is closed before returning, so the port is known free only at the moment of asking.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

int ConnectFrom(const std::string& from, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Binding the local side to `from` before connecting makes the server see that address as the
  // client's.
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string ReadAnswer(int fd, std::chrono::milliseconds timeout) {
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The time left is recomputed on each pass, so `timeout` bounds the whole read, not each wait.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // 0 means the server closed, a negative value is an error; either ends the read with what has
    // arrived.
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

std::string RawRequest(const std::string& from, int port, const std::string& request,
                       std::chrono::milliseconds timeout) {
  const int fd = ConnectFrom(from, port);
  if (fd < 0) return {};
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of SIGPIPE,
    // which would end the test process.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server answered early and closed: its answer is read below
    sent += static_cast<size_t>(n);
  }
  std::string answer = ReadAnswer(fd, timeout);
  close(fd);
  return answer;
}

int StatusOf(const std::string& answer) {
  // Needs "HTTP/1." at the start and at least 12 bytes, because the code sits at offsets 9 to 11:
  // "HTTP/1.1 431 ..." gives 431.
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

ServerProcess::ServerProcess(std::vector<std::string> args, int fileBlocks) {
  // The program comes first, so the shell wrapper inserted in front of it receives it as $0 and
  // the caller's arguments as $@.
  args.insert(args.begin(), MTRK_SERVER_PROGRAM);
  // The limit is set by a shell that then becomes the program; a write past it fails
  // with EFBIG instead of a signal.
  if (fileBlocks > 0)
    args.insert(args.begin(), {"/bin/sh", "-c",
                               "trap '' XFSZ; ulimit -f " + std::to_string(fileBlocks) +
                                   " && exec \"$0\" \"$@\""});
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until posix_spawn below.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string errors = (m_tmp.Path() / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's descriptor 2 goes to the stderr file, truncated at each start, which Errors()
  // reads back.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // posix_spawn does no PATH search, so argv[0] must be a path; on failure m_pid stays -1 and
  // Ready returns false at once.
  if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ServerProcess::~ServerProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool ServerProcess::Ready(int port) {
  // Up to 200 tries, 50 ms apart, each request waiting up to 1 s.
  for (int i = 0; i < 200 && m_pid > 0; ++i) {
    if (Request(port, "HEAD", "/", {}, {}, 1).Status == 200) return true;
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (m_pid > 0) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      // The raw waitpid status; callers decode it with WIFEXITED, WEXITSTATUS or the signal
      // macros.
      return status;
    }
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

int ServerProcess::Signal(int sig) {
  kill(m_pid, sig);
  int status = 0;
  // Blocks until the child ends, however long it takes to act on the signal.
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  return status;
}

std::string ServerProcess::Errors() const {
  std::ifstream in(m_tmp.Path() / "stderr", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int64_t ServerProcess::PeakKiB() const {
  // VmHWM is given in kB, so the number after the label is the peak in KiB; once the child is
  // reaped m_pid is -1, no such file opens, and the result is -1.
  std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

}  // namespace ServerTest
