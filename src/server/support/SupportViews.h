#pragma once
// What the support listener answers for the incident workflow, the hop and provider
// views, the export and the caller search: the store's reads and writes turned into a
// reply of plain values, so that the listener only dispatches.
#include <cstdint>
#include <ctime>
#include <string>

#include "server/store/Store.h"
#include "server/support/SupportPages.h"

namespace Server::Views {

struct Reply {
  int Status = 200;
  std::string Type = "text/html; charset=utf-8";
  std::string Body;
  std::string Location;  // set: a redirect (303) there
};

// Reports listed on an incident's page at a time.
constexpr int kIncidentReports = 50;

Reply IncidentPage(ISupportStore& store, const Pages::Viewer& viewer, int64_t id,
                   int64_t beforeReport, std::time_t now);
// POST /incidents/ID/state (state=new|in_work|resolved) and /incidents/ID/notes (text).
Reply ChangeState(ISupportStore& store, const Pages::Viewer& viewer, int64_t id,
                  const std::string& state, std::time_t now);
Reply AddNote(ISupportStore& store, const Pages::Viewer& viewer, int64_t id,
              const std::string& text, std::time_t now);
Reply Export(ISupportStore& store, const Pages::Viewer& viewer, int64_t id, bool plainText,
             std::time_t now);
Reply Hops(ISupportStore& store, const Pages::Viewer& viewer, const std::string& hopNetwork,
           const std::string& target, bool api, std::time_t now);
Reply Providers(ISupportStore& store, const Pages::Viewer& viewer, bool api, std::time_t now);
Reply CallerSearch(ISupportStore& store, const Pages::Viewer& viewer, const std::string& query,
                   std::time_t now);

}  // namespace Server::Views
