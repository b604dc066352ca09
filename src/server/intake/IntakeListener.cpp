/*
 * Serves the public intake on an Http::Listener. Start builds the listener's settings and routes
 * each request: Head runs on the event loop before any body is read, and Post or Get runs on a
 * worker once the request is complete. A POST is charged one budget token in Head, then decoded,
 * written through ReportWriter and answered with two channel flags. GET serves the health check
 * and the crowd query, which charges its own token.
 */
#include "server/intake/IntakeListener.h"

#include <nlohmann/json.hpp>

#include "net/ProblemReport.h"
#include "server/Log.h"
#include "server/http/HttpHeaders.h"
#include "server/intake/Budget.h"
#include "server/intake/ReportIntake.h"
#include "server/intake/ReportWriter.h"

namespace Server {

namespace {

// Every refusal is plain text ending in CRLF.
void Refuse(Http::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\r\n", "text/plain; charset=utf-8");
}

}  // namespace

// With email true and telegram false, the reply is email:1, a CRLF, then telegram:0.
std::string ReplyText(bool email, bool telegram) {
  return std::string("email:") + (email ? "1" : "0") + "\r\ntelegram:" + (telegram ? "1" : "0");
}

IntakeListener::IntakeListener(IntakeSettings settings, IReportStore& store, ReportWriter& writer,
                               Budget& budget, Clock now, CoveredFn covered)
    : m_config(std::move(settings)),
      m_store(store),
      m_writer(writer),
      m_budget(budget),
      m_now(std::move(now)),
      m_covered(std::move(covered)) {}

IntakeListener::~IntakeListener() { Stop(); }

int IntakeListener::Port() const { return m_http ? m_http->Port() : 0; }

bool IntakeListener::Start(std::string& error) {
  Http::ListenerSettings s;
  s.Name = "--listen";
  s.Listen = m_config.Listen;
  s.Host = m_config.Host;
  s.Port = m_config.Port;
  // Workers only answer complete requests: each waits for its report's commit and at
  // most ReplyWait for the channels.
  s.Workers = 64;
  s.Limit.MaxBodyBytes = kMaxBodyBytes;
  s.Limit.HeadDeadline = m_config.HeadReadLimit;
  s.Limit.BodyDeadline = m_config.BodyReadLimit;
  // Players behind one carrier-grade NAT share an address; each report is a short
  // connection, so sixteen at once is far more than they need and far less than a pool.
  s.Limit.ConnectionsPerAddress = 16;
  // The trusted ranges are copied into the predicate, so it keeps no reference to m_config; peers
  // inside them skip the per-address connection cap.
  const std::vector<Cidr> trusted = m_config.Trusted;
  s.Unlimited = [trusted](const std::string& address) { return ContainsAny(trusted, address); };
  m_http = std::make_unique<Http::Listener>(
      std::move(s), [this](const Http::Request& req, Http::Response& res) { return Head(req, res); },
      [this](const Http::Request& req, Http::Response& res) {
        // HEAD goes to Get along with GET; any method other than these three gets 405.
        if (req.method == "POST")
          Post(req, res);
        else if (req.method == "GET" || req.method == "HEAD")
          Get(req, res);
        else
          Refuse(res, 405, "method not allowed");
      });
  return m_http->Start(error);
}

void IntakeListener::Stop() {
  if (m_http) m_http->Stop();
}

std::string IntakeListener::Sender(const Http::Request& req) const {
  return SenderAddress(req.remote_addr, JoinedHeader(req, "X-Forwarded-For"), m_config.Trusted);
}

// Before the body is read: the sender's budget. The body's size was checked already:
// an announced length over the cap is refused by the listener before this.
bool IntakeListener::Head(const Http::Request& req, Http::Response& res) {
  // Only posts are charged here. Returning true answers 429 with Retry-After, and the listener
  // then never reads the body.
  if (req.method != "POST") return false;
  if (!m_budget.Take(Sender(req))) {
    res.set_header("Retry-After", "60");
    Refuse(res, 429, "too many reports from this address");
    return true;
  }
  return false;
}

void IntakeListener::Post(const Http::Request& req, Http::Response& res) {
  const auto started = std::chrono::steady_clock::now();
  // The deadline starts before decoding and storing, so their time also counts against ReplyWait.
  const auto deadline = started + m_config.ReplyWait;
  const std::optional<Net::ReportForm> form = Net::DecodeReportForm(req.body);
  if (!form) {
    Refuse(res, 400, "malformed report form");
    return;
  }
  const std::optional<WriteResult> written =
      m_writer.Write(MakeReportRow(*form, Sender(req), m_now()));
  // An empty result means the row was not stored; 503 asks the client to retry.
  if (!written) {
    Refuse(res, 503, "the report could not be stored; try again later");
    return;
  }
  // An incident worth no notice (its loss stops at the hop) gets none: no wait for one.
  const auto [email, telegram] = written->Announced
                                     ? m_covered(written->IncidentId, deadline)
                                     : std::make_pair(false, false);
  res.status = 200;
  res.set_content(ReplyText(email, telegram), "text/plain; charset=utf-8");
}

void IntakeListener::Get(const Http::Request& req, Http::Response& res) {
  // A HEAD request on any path gets 200 with no body, before the path is looked at.
  if (req.method == "HEAD") {
    res.status = 200;
    return;
  }
  if (req.path == "/healthz") {
    const bool ok = m_writer.CanStore();
    res.status = ok ? 200 : 503;
    res.set_content(ok ? "ok" : "store cannot write", "text/plain; charset=utf-8");
    return;
  }
  if (req.path == "/v1/crowd") {
    const std::string who = Sender(req);
    // The crowd query draws on the same budget as posts. The address comes from remote_addr, the
    // joined X-Forwarded-For header and the trusted ranges.
    if (!m_budget.Take(who)) {
      res.set_header("Retry-After", "60");
      Refuse(res, 429, "too many requests from this address");
      return;
    }
    // Only the first target parameter is used; an absent target and an empty one both give 400.
    const std::string target = req.get_param_value("target");
    if (target.empty()) {
      Refuse(res, 400, "target missing");
      return;
    }
    const CrowdAnswer crowd = m_store.Crowd(who, target, m_now());
    std::string body = "{\"players\":0}";
    // With no players, the answer is just {"players":0}. Otherwise the opening time and the hop
    // are added, and the hop is serialized with invalid UTF-8 replaced, not left to make dump
    // throw.
    if (crowd.Players > 0)
      body = "{\"players\":" + std::to_string(crowd.Players) +
             ",\"opened_at\":" + nlohmann::json(UtcStamp(crowd.OpenedAt)).dump() + ",\"hop\":" +
             nlohmann::json(crowd.Hop).dump(-1, ' ', false,
                                            nlohmann::json::error_handler_t::replace) +
             "}";
    res.status = 200;
    res.set_content(body, "application/json");
    return;
  }
  // Any other path is 404.
  res.status = 404;
  res.set_content("not found\r\n", "text/plain; charset=utf-8");
}

}  // namespace Server
