/*
 * Builds the whole server from the settings and runs it. The constructor fills any hook a test
 * left empty with the wall clock or the real channel sender. Start then opens the store, makes a
 * sender for each configured channel, starts the maintenance thread, the writer (which wakes the
 * senders), the rate budget, and both listeners. Stop, also run by the destructor, ends
 * maintenance first, then the listeners, the writer and the senders.
 */
#include "server/ReportServer.h"

#include "server/Log.h"
#include "server/intake/Budget.h"
#include "server/intake/IntakeListener.h"
#include "server/intake/ReportWriter.h"
#include "server/store/Cidr.h"
#include "server/support/SupportListener.h"

namespace Server {

ReportServer::ReportServer(ServerConfig config, ServerHooks hooks)
    : m_config(std::move(config)), m_hooks(std::move(hooks)) {
  if (!m_hooks.Now) m_hooks.Now = [] { return std::time(nullptr); };
  if (!m_hooks.Email) {
    // The settings are copied into the closure, so the default sender keeps what was configured at
    // construction.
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

int ReportServer::Port() const { return m_intake ? m_intake->Port() : 0; }

int ReportServer::SupportPort() const { return m_support ? m_support->Port() : 0; }

bool ReportServer::Start(std::string& error) {
  // One address for both listeners would put the reports and the staff's pages on one
  // port; the second bind would fail anyway, this says why.
  if (m_config.ListenPort != 0 && m_config.ListenPort == m_config.SupportPort &&
      m_config.ListenHost == m_config.SupportHost) {
    error = "адрес " + m_config.Listen + " указан и для приёма отчётов (--listen), и для "
            "страниц поддержки (--support-listen); у них должны быть разные адреса";
    return false;
  }
  m_store = MakeStore(m_config.Database, m_config.DatabasePassword, m_config.DataDir, error);
  // Failing here returns before any thread exists, with error already set by MakeStore or Open.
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
  // A sender exists only for a configured channel; a null m_email or m_telegram is checked by
  // every wake and wait below.
  if (emailOn)
    m_email = std::make_unique<NoticeSender>(*m_store, Channel::Email, linked(m_hooks.Email),
                                             m_hooks.Now, m_board);
  if (telegramOn)
    m_telegram = std::make_unique<NoticeSender>(*m_store, Channel::Telegram,
                                                linked(m_hooks.Telegram), m_hooks.Now, m_board);
  NoticePolicy policy{emailOn, telegramOn, m_config.NoticeCapPerHour};
  // Stored before the maintenance thread starts, since MaintainLoop reads m_policy without a lock.
  m_policy = policy;
  m_maintenanceThread = std::thread([this] { MaintainLoop(); });
  m_writer = std::make_unique<ReportWriter>(*m_store, policy, [this] {
    if (m_email) m_email->Wake();
    if (m_telegram) m_telegram->Wake();
  });
  m_budget = std::make_unique<Budget>(m_config.RatePerMinute);

  std::vector<Cidr> trusted;
  for (const std::string& block : m_config.TrustedProxies)
    if (auto cidr = ParseCidr(block)) trusted.push_back(*cidr);
  IntakeSettings intake{m_config.Listen,      m_config.ListenHost,    m_config.ListenPort,
                        trusted,              m_hooks.ReplyWait,      m_hooks.HeadReadLimit,
                        m_hooks.BodyReadLimit};
  m_intake = std::make_unique<IntakeListener>(
      intake, *m_store, *m_writer, *m_budget, m_hooks.Now,
      [this](int64_t incidentId, std::chrono::steady_clock::time_point deadline) {
        const bool email =
            m_email && m_board.WaitCovered(*m_store, incidentId, Channel::Email, deadline);
        const bool telegram =
            m_telegram && m_board.WaitCovered(*m_store, incidentId, Channel::Telegram, deadline);
        return std::make_pair(email, telegram);
      });
  if (!m_intake->Start(error)) {
    // No listener will feed the writer, so it is stopped here.
    m_writer->Stop();
    return false;
  }
  const SupportSettings support{m_config.SupportListen, m_config.SupportHost, m_config.SupportPort,
                                m_config.TrustedProxies};
  m_support = std::make_unique<SupportListener>(*m_store, support, m_hooks.Now);
  if (!m_support->Start(error)) {
    m_intake->Stop();
    m_writer->Stop();
    return false;
  }
  LogLine("listening on " + m_config.ListenHost + ":" + std::to_string(Port()) + ", data in " +
          (m_config.Database.empty() ? m_config.DataDir : std::string("PostgreSQL")) +
          ", e-mail notices " + (emailOn ? "on" : "off") +
          ", Telegram notices " + (telegramOn ? "on" : "off"));
  return true;
}

void ReportServer::MaintainLoop() {
  // Starting at now makes the first pass maintain at once.
  auto nextMaintain = std::chrono::steady_clock::now();
  std::unique_lock lock(m_maintenanceMutex);
  while (!m_maintenanceStop) {
    // The lock is dropped during store work, so Stop can set the flag without waiting on a slow
    // store.
    lock.unlock();
    std::string error;
    if (std::chrono::steady_clock::now() >= nextMaintain) {
      if (!m_store->Maintain(m_hooks.Now(), m_config.RetentionDays, error))
        LogLine("store maintenance failed (tried again in an hour): " + error);
      // The next run is an hour on, even after a failure.
      nextMaintain = std::chrono::steady_clock::now() + std::chrono::hours(1);
    }
    // Incidents that ended since the last look owe their closing notices.
    const std::optional<int> closed = m_store->WriteClosingNotices(m_hooks.Now(), m_policy, error);
    // nullopt means failure; the next pass, one ClosingCheck later, retries. Only a positive count
    // wakes the senders.
    if (!closed) {
      LogLine("closing notices not written (tried again shortly): " + error);
    } else if (*closed > 0) {
      if (m_email) m_email->Wake();
      if (m_telegram) m_telegram->Wake();
    }
    lock.lock();
    // The predicate ends the wait as soon as Stop sets the flag; a timeout just runs another pass.
    m_maintenanceWake.wait_for(lock, m_hooks.ClosingCheck, [this] { return m_maintenanceStop; });
  }
}

void ReportServer::Stop() {
  // exchange lets only the first call run, whether from the caller or the destructor.
  if (m_stopped.exchange(true)) return;
  {
    std::lock_guard lock(m_maintenanceMutex);
    m_maintenanceStop = true;
  }
  m_maintenanceWake.notify_all();
  // Maintenance is joined first because it uses the store and the senders.
  if (m_maintenanceThread.joinable()) m_maintenanceThread.join();
  if (m_intake) m_intake->Stop();
  if (m_support) m_support->Stop();
  // The writer stops before the senders, since its callback wakes them.
  if (m_writer) m_writer->Stop();
  if (m_email) m_email->Stop();
  if (m_telegram) m_telegram->Stop();
}

}  // namespace Server
