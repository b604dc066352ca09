/*
 * Serves the support team's web pages, CSV exports and JSON API on a listener of its own. Start
 * sets up an Http::Listener with small limits and fixed security headers, then sends each request
 * to Post or Get by its method; any other method gets 405. Both paths read the session cookie
 * through SupportAuth. Without a session, GET serves only the stylesheet and the login form. POST
 * also demands the session's CSRF token in the form, and the login form uses a separate cookie
 * whose token the form must repeat. The trusted proxy networks decide the sender address, whether
 * the request came through TLS, and which addresses skip the connection limits.
 */
#include "server/support/SupportListener.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "server/http/HttpHeaders.h"
#include "server/http/HttpListener.h"
#include "server/Log.h"
#include "server/support/SupportPages.h"
#include "server/support/SupportViews.h"

namespace Server {

namespace {

constexpr const char* kSessionCookie = "mtrk_session";
constexpr const char* kLoginCookie = "mtrk_login";
constexpr int kPageLimit = 100;
constexpr int kExportLimit = 10000;
constexpr int kIncidentReports = 50;  // reports listed on an incident's page at a time

// Nothing from elsewhere: no scripts at all, styles and images only from this listener,
// forms only to it, never inside a frame.
constexpr const char* kPolicy =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";

// Splits the Cookie header on semicolons and drops leading spaces; the first pair whose name
// matches exactly wins, and an absent cookie gives an empty string.
std::string CookieValue(const Http::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    const size_t start = pair.find_first_not_of(' ');
    pair = start == std::string::npos ? "" : pair.substr(start);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    at = end + 1;
  }
  return {};
}

std::string Cookie(const std::string& name, const std::string& value, const std::string& path,
                   int maxAge, bool secure) {
  // HttpOnly keeps scripts away from the value, and SameSite=Strict keeps the cookie off requests
  // started by other sites. Secure is added only when the request came through a TLS proxy, and a
  // Max-Age of 0 deletes the cookie.
  return name + "=" + value + "; Path=" + path + "; Max-Age=" + std::to_string(maxAge) +
         "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

// A record id from the path: digits only.
std::optional<int64_t> IdIn(const std::string& text) {
  // At most 18 digits, so stoll can never overflow: the largest such number, 999999999999999999,
  // is below the int64 limit. "0" passes and gives 0.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(text);
}

// The path after prefix, when the path starts with it.
std::optional<std::string> After(const std::string& path, const std::string& prefix) {
  // rfind at position 0 tests only the prefix, without searching the rest of the path.
  if (path.rfind(prefix, 0) != 0) return std::nullopt;
  return path.substr(prefix.size());
}

int LimitParam(const Http::Request& req, int fallback) {
  const std::string text = req.get_param_value("limit");
  // Six digits at most keep stoi in range. "0" becomes 1, anything above 10000 becomes 10000, and
  // text that is not plain digits gives the fallback.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  return std::clamp(std::stoi(text), 1, kExportLimit);
}

void Html(Http::Response& res, int status, const std::string& page) {
  res.status = status;
  res.set_content(page, "text/html; charset=utf-8");
}
void Json(Http::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json; charset=utf-8");
}
void CsvFile(Http::Response& res, const std::string& name, const std::string& body) {
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_content(body, "text/csv; charset=utf-8");
}
void Send(Http::Response& res, const Views::Reply& reply) {
  res.status = reply.Status;
  if (!reply.Location.empty()) res.set_header("Location", reply.Location);
  res.set_content(reply.Body, reply.Type);
}
void Redirect(Http::Response& res, const std::string& to) {
  res.status = 303;
  res.set_header("Location", to);
}

Pages::ListQuery ListQueryOf(const Http::Request& req) {
  Pages::ListQuery q;
  q.Target = req.get_param_value("target");
  q.Network = req.get_param_value("network");
  q.Address = req.get_param_value("address");
  q.From = req.get_param_value("from");
  q.To = req.get_param_value("to");
  q.OpenOnly = req.get_param_value("open") == "1";
  // A before value that is not plain digits counts as 0.
  q.Before = IdIn(req.get_param_value("before")).value_or(0);
  return q;
}

IncidentFilter FilterOf(const Pages::ListQuery& q, int limit, std::time_t now) {
  IncidentFilter f;
  f.OpenOnly = q.OpenOnly;
  f.Now = now;
  f.Target = q.Target;
  f.Network = q.Network;
  f.Address = q.Address;
  // ParseUtc gives 0 both for empty text and for text it cannot read, so a bad date reaches the
  // filter the same way as no date.
  f.From = Pages::ParseUtc(q.From);
  f.To = Pages::ParseUtc(q.To);
  f.BeforeId = q.Before;
  f.Limit = limit;
  return f;
}

// The login form's token: the one its cookie already holds, so that a page's other
// requests (the icon, a second tab) never replace the token of a form on show.
std::string LoginToken(const Http::Request& req) {
  const std::string held = CookieValue(req, kLoginCookie);
  // Only 64 lowercase hexadecimal digits, the form RandomToken makes, are kept; anything else in
  // the cookie is replaced by a fresh token.
  if (held.size() == 64 && held.find_first_not_of("0123456789abcdef") == std::string::npos)
    return held;
  return RandomToken();
}

bool KnownState(const std::string& state) {
  // Empty means all states; any other text is answered with 404 before the store is asked.
  return state.empty() || state == "pending" || state == "failed" || state == "sent";
}

}  // namespace

SupportListener::SupportListener(IStore& store, const SupportSettings& settings, Clock now)
    : m_store(store), m_config(settings), m_now(now), m_auth(store, now) {
  // Blocks that do not parse are skipped without notice.
  for (const std::string& block : m_config.TrustedProxies)
    if (auto cidr = ParseCidr(block)) m_trusted.push_back(*cidr);
}

// Stopping first keeps the listener's handler, which captures this, from running on a
// half-destroyed object.
SupportListener::~SupportListener() { Stop(); }

// 0 until Start has made the listener.
int SupportListener::Port() const { return m_http ? m_http->Port() : 0; }

bool SupportListener::Start(std::string& error) {
  Http::ListenerSettings s;
  s.Name = "--support-listen";
  s.Listen = m_config.Listen;
  s.Host = m_config.Host;
  s.Port = m_config.Port;
  // A few staff members: a small pool, so the pages never take the intake's threads.
  s.Workers = 4;
  // The forms here are small: at most 64 KiB of body, which must arrive within ten seconds.
  s.Limit.MaxBodyBytes = 64 * 1024;
  s.Limit.BodyDeadline = std::chrono::seconds(10);
  s.Limit.ConnectionsPerAddress = 16;  // a browser opens six or so
  // The lambda holds its own copy of the networks rather than this.
  const std::vector<Cidr> trusted = m_trusted;
  s.Unlimited = [trusted](const std::string& address) { return ContainsAny(trusted, address); };
  s.FormParams = true;
  s.CommonHeaders = {{"Content-Security-Policy", kPolicy},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Referrer-Policy", "no-referrer"},
                     {"X-Frame-Options", "DENY"},
                     {"Cache-Control", "no-store"}};
  m_http = std::make_unique<Http::Listener>(
      std::move(s), nullptr, [this](const Http::Request& req, Http::Response& res) {
        if (req.method == "POST")
          Post(req, res);
        else if (req.method == "GET" || req.method == "HEAD")
          Get(req, res);
        else
          Html(res, 405, "");
      });
  if (!m_http->Start(error)) return false;
  LogLine("support pages on " + m_config.Host + ":" + std::to_string(Port()));
  return true;
}

void SupportListener::Stop() {
  if (m_http) m_http->Stop();
}

std::string SupportListener::Sender(const Http::Request& req) const {
  // Combines the connection address, every X-Forwarded-For header and the trusted networks; Login
  // counts failures by the result.
  return SenderAddress(req.remote_addr, JoinedHeader(req, "X-Forwarded-For"), m_trusted);
}

bool SupportListener::ThroughTls(const Http::Request& req) const {
  // X-Forwarded-Proto is believed only on a connection from a trusted proxy, so a client that
  // connects directly cannot claim https.
  return ContainsAny(m_trusted, req.remote_addr) &&
         req.get_header_value("X-Forwarded-Proto") == "https";
}

void SupportListener::Post(const Http::Request& req, Http::Response& res) {
  const bool tls = ThroughTls(req);
  if (req.path == "/login") {
    // The login form carries the token of its own cookie: a form posted from elsewhere
    // has neither.
    const std::string expected = CookieValue(req, kLoginCookie);
    // expected is read before LoginToken. When the cookie is valid, both hold the same token; when
    // the cookie is missing, expected is empty, which SameSecret never accepts.
    const std::string token = LoginToken(req);
    // The cookie is set before any answer, for an hour, so each form shown below carries the token
    // its cookie holds.
    res.set_header("Set-Cookie", Cookie(kLoginCookie, token, "/", 3600, tls));
    if (!SameSecret(req.get_param_value("csrf"), expected)) {
      Html(res, 403, Pages::LoginPage("Форма устарела, войдите ещё раз.", token));
      return;
    }
    const LoginResult login =
        m_auth.Login(req.get_param_value("name"), req.get_param_value("password"), Sender(req));
    if (login.Outcome == LoginOutcome::Throttled) {
      // Nine hundred seconds is the policy's default failure window.
      res.set_header("Retry-After", "900");
      Html(res, 429,
           Pages::LoginPage("Слишком много неудачных попыток входа. Попробуйте через 15 минут.",
                            token));
      return;
    }
    if (login.Outcome != LoginOutcome::Ok) {
      // Each wrong guess costs the guesser a second on top of the hash; the answer waits
      // on a timer of the event loop, not on a worker.
      res.delay = std::chrono::seconds(1);
      Html(res, 401, Pages::LoginPage("Неверное имя или пароль.", token));
      return;
    }
    res.set_header("Set-Cookie", Cookie(kSessionCookie, login.Token, "/",
                                        static_cast<int>(login.Session.ExpiresAt - m_now()), tls));
    Redirect(res, "/");
    return;
  }
  // Every other POST needs a live session; without one, the login form is shown with a login
  // cookie and nothing is changed.
  const std::string token = CookieValue(req, kSessionCookie);
  const std::optional<SupportSession> session = m_auth.Session(token);
  if (!session) {
    const std::string loginToken = LoginToken(req);
    res.set_header("Set-Cookie", Cookie(kLoginCookie, loginToken, "/", 3600, tls));
    Html(res, 401, Pages::LoginPage("Войдите, чтобы продолжить.", loginToken));
    return;
  }
  // The token is checked before any action, logout included, so a form posted from another site
  // can neither act nor log a member out.
  if (!SameSecret(req.get_param_value("csrf"), session->CsrfToken)) {
    Html(res, 403,
         "<!DOCTYPE html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Отказано</title>"
         "<p>Запрос отклонён: неверный токен формы. Обновите страницу.</p></html>\n");
    return;
  }
  if (req.path == "/logout") {
    m_auth.Logout(token);
    // An empty value with Max-Age 0 removes the cookie in the browser; the session itself is
    // already deleted on the server.
    res.set_header("Set-Cookie", Cookie(kSessionCookie, "", "/", 0, tls));
    Redirect(res, "/login");
    return;
  }
  const Pages::Viewer viewer{session->User, session->CsrfToken};
  if (auto rest = After(req.path, "/incidents/")) {
    // For "12/state", slash is at 2, the id is 12 and the action is "/state". With no slash, the
    // whole rest is read as the id and the action is empty, which matches neither action.
    const size_t slash = rest->find('/');
    const std::optional<int64_t> id = IdIn(rest->substr(0, slash));
    const std::string action = slash == std::string::npos ? "" : rest->substr(slash);
    if (id && action == "/state")
      return Send(res, Views::ChangeState(m_store, viewer, *id, req.get_param_value("state"), m_now()));
    if (id && action == "/notes")
      return Send(res, Views::AddNote(m_store, viewer, *id, req.get_param_value("text"), m_now()));
  }
  Html(res, 404, Pages::NotFoundPage({session->User, session->CsrfToken}));
}

void SupportListener::Get(const Http::Request& req, Http::Response& res) {
  const std::string& path = req.path;
  const bool tls = ThroughTls(req);
  // The stylesheet is served before the session check so the login page is styled too, and it
  // carries its own cache lifetime of an hour.
  if (path == "/static/app.css") {
    res.status = 200;
    res.set_header("Cache-Control", "max-age=3600");
    static const std::string css = Pages::StyleSheet();  // fixed: made once
    res.set_content(css, "text/css; charset=utf-8");
    return;
  }
  const std::optional<SupportSession> session = m_auth.Session(CookieValue(req, kSessionCookie));
  const bool api = path.rfind("/api/", 0) == 0;
  if (!session) {
    // API callers get a JSON 401 instead of a login page.
    if (api) {
      Json(res, 401, "{\"error\":\"login required\"}");
      return;
    }
    const std::string loginToken = LoginToken(req);
    res.set_header("Set-Cookie", Cookie(kLoginCookie, loginToken, "/", 3600, tls));
    // The login page itself answers 200; any other page without a session shows the same form with
    // 401.
    Html(res, path == "/login" ? 200 : 401, Pages::LoginPage("", loginToken));
    return;
  }
  const Pages::Viewer viewer{session->User, session->CsrfToken};
  auto notFound = [&] {
    if (api)
      Json(res, 404, "{\"error\":\"not found\"}");
    else
      Html(res, 404, Pages::NotFoundPage(viewer));
  };

  // A member who is already logged in is sent to the list.
  if (path == "/login") return Redirect(res, "/");
  if (path == "/" || path == "/incidents.csv" || path == "/api/incidents") {
    const Pages::ListQuery query = ListQueryOf(req);
    // The CSV export takes up to 10000 incidents at once; the page and the API use the limit
    // parameter, 100 by default.
    const int limit = path == "/incidents.csv" ? kExportLimit : LimitParam(req, kPageLimit);
    const std::vector<IncidentSummary> list = m_store.ListIncidents(FilterOf(query, limit, m_now()));
    if (path == "/") return Html(res, 200, Pages::IncidentListPage(viewer, query, list, limit, m_now()));
    if (path == "/api/incidents") return Json(res, 200, Pages::IncidentsJson(list));
    return CsvFile(res, "incidents.csv", Pages::IncidentsCsv(list, m_now()));
  }
  if (path == "/hops" || path == "/api/hops")
    return Send(res, Views::Hops(m_store, viewer, req.get_param_value("hop"),
                                 req.get_param_value("target"), api, m_now()));
  if (path == "/providers" || path == "/api/providers")
    return Send(res, Views::Providers(m_store, viewer, api, m_now()));
  if (path == "/search") return Send(res, Views::CallerSearch(m_store, viewer, req.get_param_value("q"), m_now()));
  // "/export" is 7 characters and "/export.txt" is 11; the id is what comes before them, and a bad
  // id is passed on as 0. A path ending in "/export.txt" does not end in "/export", so the two
  // tests never catch the same path.
  if (auto rest = After(path, "/incidents/"); rest && rest->ends_with("/export"))
    return Send(res, Views::Export(m_store, viewer, IdIn(rest->substr(0, rest->size() - 7)).value_or(0), false, m_now()));
  if (auto rest = After(path, "/incidents/"); rest && rest->ends_with("/export.txt"))
    return Send(res, Views::Export(m_store, viewer, IdIn(rest->substr(0, rest->size() - 11)).value_or(0), true, m_now()));
  // The API reads ids after "/api/incidents/" and the pages after "/incidents/"; only the pages
  // have the reports CSV, whose 12-character suffix is cut from the end.
  if (auto rest = After(path, api ? "/api/incidents/" : "/incidents/")) {
    const bool csv = !api && rest->size() > 12 && rest->substr(rest->size() - 12) == "/reports.csv";
    const std::optional<int64_t> id = IdIn(csv ? rest->substr(0, rest->size() - 12) : *rest);
    // A plain incident page goes to Views, with the before parameter for paging; everything below
    // is the CSV or the API.
    if (!api && !csv && id)
      return Send(res, Views::IncidentPage(m_store, viewer, *id,
                                           IdIn(req.get_param_value("before")).value_or(0), m_now()));
    const std::optional<IncidentSummary> incident = id ? m_store.GetIncident(*id) : std::nullopt;
    if (!incident) return notFound();
    ReportFilter filter;
    filter.IncidentId = incident->Id;
    // The CSV takes up to 10000 reports in one go; the API takes one page of 50, counted back from
    // before.
    filter.Limit = csv ? kExportLimit : kIncidentReports;
    if (!csv) filter.BeforeId = IdIn(req.get_param_value("before")).value_or(0);
    const std::vector<StoredReport> reports = m_store.ListReports(filter);
    if (csv)
      return CsvFile(res, "incident-" + std::to_string(incident->Id) + "-reports.csv",
                     Pages::ReportsCsv(reports));
    // Buckets of 300 seconds, the five-minute step that the timeline draws.
    const std::vector<TimelineBucket> timeline = m_store.IncidentTimeline(incident->Id, 300);
    return Json(res, 200,
                Pages::IncidentJson(*incident, timeline, static_cast<int64_t>(reports.size()),
                                    m_store.IncidentNotes(incident->Id)));
  }
  if (auto rest = After(path, api ? "/api/reports/" : "/reports/")) {
    const std::optional<int64_t> id = IdIn(*rest);
    const std::optional<StoredReport> report = id ? m_store.GetReport(*id) : std::nullopt;
    if (!report) return notFound();
    if (api) return Json(res, 200, Pages::ReportJson(*report));
    return Html(res, 200, Pages::ReportPage(viewer, *report));
  }
  if (path == "/search" || path == "/search.csv" || path == "/api/reports") {
    const std::string query = req.get_param_value("q");
    std::vector<StoredReport> reports;
    ReportFilter filter;
    filter.AddressOrNetwork = query;
    filter.IncidentId = IdIn(req.get_param_value("incident")).value_or(0);
    filter.BeforeId = IdIn(req.get_param_value("before")).value_or(0);
    filter.Limit = path == "/search.csv" ? kExportLimit : LimitParam(req, 200);
    // Without a query, the CSV holds only its heading row, while the API lists reports by its
    // other filters.
    if (!query.empty() || path == "/api/reports") reports = m_store.ListReports(filter);
    if (path == "/api/reports") return Json(res, 200, Pages::ReportsJson(reports));
    return CsvFile(res, "reports.csv", Pages::ReportsCsv(reports));
  }
  if (path == "/outbox" || path == "/outbox.csv" || path == "/api/outbox") {
    const std::string state = req.get_param_value("state");
    if (!KnownState(state)) return notFound();
    const int limit = path == "/outbox.csv" ? kExportLimit : LimitParam(req, 200);
    const std::vector<OutboxEntry> entries =
        m_store.ListOutbox(state, limit, IdIn(req.get_param_value("before")).value_or(0));
    if (path == "/outbox") return Html(res, 200, Pages::OutboxPage(viewer, state, entries));
    if (path == "/api/outbox") return Json(res, 200, Pages::OutboxJson(entries));
    return CsvFile(res, "outbox.csv", Pages::OutboxCsv(entries));
  }
  // The user name goes through the JSON library so that quotes and control characters in it are
  // escaped.
  if (path == "/api/me") return Json(res, 200, "{\"user\":" + nlohmann::json(session->User).dump() + "}");
  notFound();
}

}  // namespace Server
