#include "server/ReportServer.h"

#include <httplib.h>

#include <sys/socket.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "net/ProblemReport.h"
#include "server/http/BoundedPool.h"
#include "server/intake/Budget.h"
#include "server/store/Cidr.h"
#include "server/http/HttpHeaders.h"
#include "server/Log.h"
#include "server/intake/ReportIntake.h"
#include "server/intake/ReportWriter.h"
#include "server/support/SupportListener.h"

namespace Server {

namespace {

std::string IsoUtc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

void Refuse(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\r\n", "text/plain; charset=utf-8");
}

}  // namespace

std::string ReplyText(bool email, bool telegram) {
  return std::string("email:") + (email ? "1" : "0") + "\r\ntelegram:" + (telegram ? "1" : "0");
}

ReportServer::ReportServer(ServerConfig config, ServerHooks hooks)
    : m_config(std::move(config)), m_hooks(std::move(hooks)) {
  if (!m_hooks.Now) m_hooks.Now = [] { return std::time(nullptr); };
  if (!m_hooks.Email) {
    const SmtpSettings smtp = m_config.Smtp;
    m_hooks.Email = [smtp](const NoticeContent& n, std::chrono::milliseconds t) {
      return SendEmail(smtp, n, t);
    };
  }
  if (!m_hooks.Telegram) {
    const TelegramSettings telegram = m_config.Telegram;
    m_hooks.Telegram = [telegram](const NoticeContent& n, std::chrono::milliseconds t) {
      return SendTelegram(telegram, n, t);
    };
  }
}

ReportServer::~ReportServer() { Stop(); }

int ReportServer::SupportPort() const { return m_support ? m_support->Port() : 0; }

bool ReportServer::Start(std::string& error) {
  m_store = MakeStore(m_config.Database, m_config.DatabasePassword, m_config.DataDir, error);
  if (!m_store || !m_store->Open(error)) return false;
  const bool emailOn = Configured(m_config.Smtp);
  const bool telegramOn = Configured(m_config.Telegram);
  // Every notice links to its incident's page when the pages' address is known.
  auto linked = [url = m_config.SupportUrl](DeliverFn deliver) -> DeliverFn {
    if (url.empty()) return deliver;
    return [url, deliver](const NoticeContent& n, std::chrono::milliseconds t) {
      NoticeContent withLink = n;
      withLink.DashboardUrl = url + "/incidents/" + std::to_string(n.IncidentId);
      return deliver(withLink, t);
    };
  };
  if (emailOn)
    m_email = std::make_unique<NoticeSender>(*m_store, Channel::Email, linked(m_hooks.Email),
                                             m_hooks.Now, m_board);
  if (telegramOn)
    m_telegram = std::make_unique<NoticeSender>(*m_store, Channel::Telegram,
                                                linked(m_hooks.Telegram), m_hooks.Now, m_board);
  NoticePolicy policy{emailOn, telegramOn, m_config.NoticeCapPerHour};
  m_policy = policy;
  m_maintenanceThread = std::thread([this] { MaintainLoop(); });
  m_writer = std::make_unique<ReportWriter>(*m_store, policy, [this] {
    if (m_email) m_email->Wake();
    if (m_telegram) m_telegram->Wake();
  });
  m_budget = std::make_unique<Budget>(m_config.RatePerMinute);

  m_http = std::make_unique<httplib::Server>();
  m_http->new_task_queue = [] { return new BoundedPool(64, 256); };
  m_http->set_read_timeout(5, 0);
  m_http->set_write_timeout(5, 0);
  // One request per connection: a refusal answered before the body is read (too large,
  // over the budget) must end the connection, or the unread body would be taken for
  // the next request; the library has no other way to close it from a handler. The
  // desktop program opens a connection per report anyway.
  m_http->set_keep_alive_max_count(1);
  m_http->set_payload_max_length(kMaxBodyBytes);
  Routes();
  // The library listens with a backlog of five. A balancer in front opens a connection
  // per report (each ends after its reply), and a burst beyond five waiting connections
  // had its connects dropped and retried by the kernel a second later; a longer queue
  // is asked for on the same socket once it listens.
  int listenSocket = -1;
  m_http->set_socket_options([&listenSocket](socket_t sock) {
    httplib::default_socket_options(sock);
    listenSocket = sock;
  });
  if (m_config.ListenPort == 0) {
    m_port = m_http->bind_to_any_port(m_config.ListenHost);
  } else {
    m_port =
        m_http->bind_to_port(m_config.ListenHost, m_config.ListenPort) ? m_config.ListenPort : -1;
  }
  if (m_port <= 0) {
    error = "cannot listen on " + m_config.Listen;
    m_writer->Stop();
    return false;
  }
  if (listenSocket >= 0) ::listen(listenSocket, 1024);
  const SupportSettings support{m_config.SupportListen, m_config.SupportHost, m_config.SupportPort,
                                m_config.TrustedProxies};
  m_support = std::make_unique<SupportListener>(*m_store, support, m_hooks.Now);
  if (!m_support->Start(error)) {
    m_writer->Stop();
    return false;
  }
  m_listenThread = std::thread([this] { m_http->listen_after_bind(); });
  LogLine("listening on " + m_config.ListenHost + ":" + std::to_string(m_port) + ", data in " +
          (m_config.Database.empty() ? m_config.DataDir : std::string("PostgreSQL")) +
          ", e-mail notices " + (emailOn ? "on" : "off") +
          ", Telegram notices " + (telegramOn ? "on" : "off"));
  return true;
}

void ReportServer::MaintainLoop() {
  auto nextMaintain = std::chrono::steady_clock::now();
  std::unique_lock lock(m_maintenanceMutex);
  while (!m_maintenanceStop) {
    lock.unlock();
    std::string error;
    if (std::chrono::steady_clock::now() >= nextMaintain) {
      if (!m_store->Maintain(m_hooks.Now(), m_config.RetentionDays, error))
        LogLine("store maintenance failed (tried again in an hour): " + error);
      nextMaintain = std::chrono::steady_clock::now() + std::chrono::hours(1);
    }
    // Incidents that ended since the last look owe their closing notices.
    const std::optional<int> closed = m_store->WriteClosingNotices(m_hooks.Now(), m_policy, error);
    if (!closed) {
      LogLine("closing notices not written (tried again shortly): " + error);
    } else if (*closed > 0) {
      if (m_email) m_email->Wake();
      if (m_telegram) m_telegram->Wake();
    }
    lock.lock();
    m_maintenanceWake.wait_for(lock, m_hooks.ClosingCheck, [this] { return m_maintenanceStop; });
  }
}

void ReportServer::Stop() {
  if (m_stopped.exchange(true)) return;
  {
    std::lock_guard lock(m_maintenanceMutex);
    m_maintenanceStop = true;
  }
  m_maintenanceWake.notify_all();
  if (m_maintenanceThread.joinable()) m_maintenanceThread.join();
  if (m_http) m_http->stop();
  if (m_listenThread.joinable()) m_listenThread.join();
  if (m_support) m_support->Stop();
  if (m_writer) m_writer->Stop();
  if (m_email) m_email->Stop();
  if (m_telegram) m_telegram->Stop();
}

void ReportServer::Routes() {
  std::vector<Cidr> trusted;
  for (const std::string& block : m_config.TrustedProxies)
    if (auto cidr = ParseCidr(block)) trusted.push_back(*cidr);
  auto sender = [trusted](const httplib::Request& req) {
    return SenderAddress(req.remote_addr, JoinedHeader(req, "X-Forwarded-For"), trusted);
  };

  // Before the body is read: its size and the sender's budget.
  m_http->set_pre_routing_handler(
      [this, sender](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "POST") return httplib::Server::HandlerResponse::Unhandled;
        if (req.has_header("Content-Length")) {
          const std::string length = req.get_header_value("Content-Length");
          if (length.empty() || length.size() > 12 ||
              length.find_first_not_of("0123456789") != std::string::npos) {
            Refuse(res, 400, "bad Content-Length");
            return httplib::Server::HandlerResponse::Handled;
          }
          if (std::stoull(length) > kMaxBodyBytes) {
            Refuse(res, 413, "report too large");
            return httplib::Server::HandlerResponse::Handled;
          }
        }
        if (!m_budget->Take(sender(req))) {
          res.set_header("Retry-After", "60");
          Refuse(res, 429, "too many reports from this address");
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });

  // The body is read here rather than by the library, which would refuse form bodies
  // over 8 KiB (a long report is more) and parse them into parameters nobody uses.
  m_http->Post(".*", [this, sender](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + m_hooks.ReplyWait;
    const auto readDeadline = started + m_hooks.BodyReadLimit;
    std::string body;
    bool tooLarge = false;
    bool tooSlow = false;
    const bool read = reader([&](const char* data, size_t length) {
      if (std::chrono::steady_clock::now() > readDeadline) {
        tooSlow = true;
        return false;
      }
      if (body.size() + length > kMaxBodyBytes) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (!read) {
      if (tooLarge || res.status == 413)
        Refuse(res, 413, "report too large");
      else if (tooSlow)
        Refuse(res, 408, "the report came too slowly");
      else
        Refuse(res, 400, "the body could not be read");
      return;
    }
    const std::optional<Net::ReportForm> form = Net::DecodeReportForm(body);
    if (!form) {
      Refuse(res, 400, "malformed report form");
      return;
    }
    const std::optional<WriteResult> written =
        m_writer->Write(MakeReportRow(*form, sender(req), m_hooks.Now()));
    if (!written) {
      Refuse(res, 503, "the report could not be stored; try again later");
      return;
    }
    const bool email =
        m_email && written->Announced &&
        m_board.WaitCovered(*m_store, written->IncidentId, Channel::Email, deadline);
    const bool telegram =
        m_telegram && written->Announced &&
        m_board.WaitCovered(*m_store, written->IncidentId, Channel::Telegram, deadline);
    res.status = 200;
    res.set_content(ReplyText(email, telegram), "text/plain; charset=utf-8");
  });

  m_http->Get(".*", [this, sender](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "HEAD") {
      res.status = 200;
      return;
    }
    if (req.path == "/healthz") {
      const bool ok = m_writer->CanStore();
      res.status = ok ? 200 : 503;
      res.set_content(ok ? "ok" : "store cannot write", "text/plain; charset=utf-8");
      return;
    }
    if (req.path == "/v1/crowd") {
      const std::string who = sender(req);
      if (!m_budget->Take(who)) {
        res.set_header("Retry-After", "60");
        Refuse(res, 429, "too many requests from this address");
        return;
      }
      const std::string target = req.get_param_value("target");
      if (target.empty()) {
        Refuse(res, 400, "target missing");
        return;
      }
      const CrowdAnswer crowd = m_store->Crowd(who, target, m_hooks.Now());
      std::string body = "{\"players\":0}";
      if (crowd.Players > 0)
        body = "{\"players\":" + std::to_string(crowd.Players) +
               ",\"opened_at\":" + nlohmann::json(IsoUtc(crowd.OpenedAt)).dump() + ",\"hop\":" +
               nlohmann::json(crowd.Hop).dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace) +
               "}";
      res.status = 200;
      res.set_content(body, "application/json");
      return;
    }
    res.status = 404;
    res.set_content("not found\r\n", "text/plain; charset=utf-8");
  });
}

}  // namespace Server
