// report_tool: problem reports as the desktop program writes them, for tests, screenshots
// and benchmarks of the report server. The texts come from the worker's own header and
// hop-table writers; posts go through the program's own sender; a data set goes straight
// into the store through the intake's own reading of a text.
//
//   report_tool compose [options]          the form body the desktop program would post
//   report_tool post URL [options]         compose, post, print the status and the reply
//   report_tool dataset --data DIR | --database URL --reports N
//                       [--incidents K] [--players P] [--days D]
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "base/Text.h"
#include "console/PendingLines.h"
#include "net/Http.h"
#include "net/ProblemReport.h"
#include "net/PublicIPInfo.h"
#include "server/intake/ReportIntake.h"
#include "server/store/Store.h"
#include "trace/ReportText.h"
#include "trace/WorkerText.h"

namespace {

struct ComposeOptions {
  std::string SourceNetwork = "5.6.0.0/16";  // the player's provider block
  std::string PublicIP = "5.6.7.8";
  std::string Target = "game.test";
  std::string SourceName = "client.test";  // mtr's own name of the player's machine
  int Hops = 8;
  int ProblemHop = 5;  // 1-based; 0: no problem hop
  bool LossStops = false;  // only the problem hop loses; the target answers fully
  std::string Inject;  // outside text put into the target, the problem hop's host name and the source name
  std::string Marker;  // put into the source name so that a test finds this report
  std::string Date = "2026.12.15 20:31:05";
};

// The address of hop `i`: a home router first, then public routers in their own /24s.
std::string HopHost(int i) {
  if (i == 1) return "192.168.1.1";
  return "31." + std::to_string(10 + i) + "." + std::to_string(i * 7 % 256) + ".1";
}

// First and last address of an IPv4 block "a.b.c.d/n", as the network lookup fills them.
void BlockEnds(const std::string& block, std::string& first, std::string& last) {
  unsigned a = 0, b = 0, c = 0, d = 0, bits = 32;
  if (std::sscanf(block.c_str(), "%u.%u.%u.%u/%u", &a, &b, &c, &d, &bits) < 4 || bits > 32) {
    first = last = "";
    return;
  }
  const uint32_t address = (a << 24) | (b << 16) | (c << 8) | d;
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  auto text = [](uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
  };
  first = text(address & mask);
  last = text((address & mask) | ~mask);
}

// The report text of one target as the worker posts it: the header lines and the hop
// table, each line followed by CR LF.
std::string ComposeText(const ComposeOptions& o) {
  Net::PublicIPInfo info;
  info.ip = o.PublicIP;
  Net::PublicCIDRInfo network;
  network.ip = o.PublicIP;
  network.cidr = o.SourceNetwork;
  BlockEnds(o.SourceNetwork, network.first_ip, network.last_ip);
  std::string sourceName = o.SourceName;
  if (!o.Marker.empty()) sourceName += " " + o.Marker;
  sourceName += o.Inject;
  Console::PendingLines lines;
  for (const std::string& line :
       Trace::TargetHeader(info, network, true, sourceName, o.Target + o.Inject, o.Date,
                           "Высокие ( Loss >= 1..4 % )", "0.1.0.141", false))
    lines.Add(line);

  struct Hop {
    std::string Host;
    float Loss = 0;
    bool Problem = false;
  };
  std::vector<Hop> hops;
  for (int i = 1; i <= o.Hops; ++i) {
    Hop hop{i == o.Hops ? o.Target : HopHost(i), 0.0f, false};
    if (o.ProblemHop > 0 && i >= o.ProblemHop) {
      const bool at = i == o.ProblemHop;
      hop.Loss = at ? 20.0f : (o.LossStops ? 0.0f : 15.0f);
      hop.Problem = at || !o.LossStops;
      if (at) hop.Host += o.Inject;
    }
    hops.push_back(hop);
  }
  size_t width = 0;
  for (const Hop& hop : hops) width = std::max(width, hop.Host.size());
  lines.Add(Trace::HopTableHeading(width));
  for (size_t i = 0; i < hops.size(); ++i)
    lines.Add(Trace::HopTableRow(static_cast<int>(i + 1),
                                 Trace::HopTableCells(hops[i].Host, hops[i].Loss, 10, width),
                                 hops[i].Problem));
  lines.Add("");
  return lines.Text();
}

void AddComposeOptions(CLI::App& app, ComposeOptions& o) {
  app.add_option("--source-network", o.SourceNetwork, "the player's provider block (CIDR)");
  app.add_option("--public-ip", o.PublicIP, "the player's public address");
  app.add_option("--target", o.Target, "the traced target");
  app.add_option("--source-name", o.SourceName, "mtr's name of the player's machine");
  app.add_option("--hops", o.Hops, "number of hops")->check(CLI::Range(1, 64));
  app.add_option("--problem-hop", o.ProblemHop, "the hop where loss starts (0: none)")
      ->check(CLI::Range(0, 64));
  app.add_flag("--loss-stops", o.LossStops, "only the problem hop loses (rate limiting)");
  app.add_option("--inject", o.Inject, "text added to the target, a host name and the source name");
  app.add_option("--marker", o.Marker, "a unique word put into the source name");
  app.add_option("--date", o.Date, "trace date, YYYY.MM.DD HH:MM:SS");
}

// The intake's row for a composed text, as if `sender` had posted it at `at`.
Server::ReportRow DatasetRow(const ComposeOptions& o, const std::string& sender, std::time_t at) {
  Net::ReportForm form{o.Target, ComposeText(o)};
  return Server::MakeReportRow(form, sender, at);
}

struct DatasetOptions {
  std::string DataDir;
  std::string Database;
  int64_t Reports = 0;
  int64_t Incidents = 1000;
  int64_t Players = 20000;
  int64_t Days = 30;
  int64_t Batch = 4000;
};

int Dataset(const DatasetOptions& d) {
  std::string error;
  std::unique_ptr<Server::IStore> store = Server::MakeStore(d.Database, d.DataDir, error);
  if (!store || !store->Open(error)) {
    std::fprintf(stderr, "report_tool: cannot open the store: %s\n", error.c_str());
    return 1;
  }
  const std::time_t end = std::time(nullptr);
  const std::time_t span = static_cast<std::time_t>(d.Days) * 86400;
  const std::time_t start = end - span;
  // Incident j owns the j-th slice of the days; its reports come in one burst of at most
  // three hours, less than the incident gap apart, from players of one provider.
  const int64_t providers = std::max<int64_t>(1, std::min({int64_t{200}, d.Players, d.Incidents}));
  const double slice = static_cast<double>(span) / static_cast<double>(d.Incidents);
  const double burst = std::min(slice * 0.8, 3.0 * 3600);
  const int64_t perIncident = std::max<int64_t>(1, d.Reports / d.Incidents);
  static const char* const kTargets[] = {"game.test", "login.game.test", "eu1.game.test",
                                         "voice.game.test"};
  const auto began = std::chrono::steady_clock::now();
  std::vector<Server::ReportRow> rows;
  rows.reserve(static_cast<size_t>(d.Batch));
  Server::NoticePolicy policy;  // no channels: the data set writes no notices
  uint64_t random = 88172645463325252ull;
  for (int64_t i = 0; i < d.Reports; ++i) {
    const int64_t incident = std::min(i / perIncident, d.Incidents - 1);
    const int64_t within = i - incident * perIncident;
    const int64_t provider = incident % providers;
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    // A player of this provider: p = provider + providers * r.
    const int64_t player =
        provider + providers * static_cast<int64_t>(random % static_cast<uint64_t>(
                                                                 std::max<int64_t>(1, d.Players / providers)));
    const int64_t host = player / providers;
    const std::string block = "5." + std::to_string(10 + provider) + ".";
    ComposeOptions o;
    o.SourceNetwork = block + "0.0/16";
    o.PublicIP = block + std::to_string(host / 250 % 256) + "." + std::to_string(1 + host % 250);
    o.Target = kTargets[(incident + incident / providers) % 4];
    o.Hops = 6 + static_cast<int>(incident / (providers * 4) % 6);
    o.ProblemHop = 2 + static_cast<int>(incident / (providers * 4) % 4);
    o.LossStops = incident % 7 == 0;
    const std::time_t at =
        start + static_cast<std::time_t>(slice * static_cast<double>(incident) +
                                         burst * static_cast<double>(within) /
                                             static_cast<double>(perIncident));
    rows.push_back(DatasetRow(o, o.PublicIP, at));
    if (static_cast<int64_t>(rows.size()) == d.Batch || i + 1 == d.Reports) {
      if (!store->WriteBatch(rows, policy, error)) {
        std::fprintf(stderr, "report_tool: write failed: %s\n", error.c_str());
        return 1;
      }
      rows.clear();
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("wrote %lld reports in %.1f s (%.0f a second)\n",
              static_cast<long long>(d.Reports), seconds,
              static_cast<double>(d.Reports) / std::max(seconds, 1e-9));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"report_tool: problem reports as the desktop program writes them"};
  app.require_subcommand(1);
  ComposeOptions composeOptions, postOptions;
  CLI::App* compose = app.add_subcommand("compose", "print the form body the program would post");
  AddComposeOptions(*compose, composeOptions);
  CLI::App* post = app.add_subcommand("post", "post a composed report with the program's sender");
  std::string url;
  post->add_option("url", url, "the report server's address")->required();
  AddComposeOptions(*post, postOptions);
  CLI::App* dataset = app.add_subcommand("dataset", "write many realistic reports into a store");
  DatasetOptions d;
  dataset->add_option("--data", d.DataDir, "the server's data folder (SQLite)");
  dataset->add_option("--database", d.Database, "postgresql://... of a shared database");
  dataset->add_option("--reports", d.Reports, "number of reports")->required()->check(
      CLI::Range(int64_t{1}, int64_t{100000000}));
  dataset->add_option("--incidents", d.Incidents, "incident keys (default 1000)")
      ->check(CLI::Range(int64_t{1}, int64_t{1000000}));
  dataset->add_option("--players", d.Players, "distinct players (default 20000)")
      ->check(CLI::Range(int64_t{1}, int64_t{100000000}));
  dataset->add_option("--days", d.Days, "days the reports are spread over (default 30)")
      ->check(CLI::Range(int64_t{1}, int64_t{3650}));
  dataset->add_option("--batch", d.Batch, "reports per transaction (default 4000)")
      ->check(CLI::Range(int64_t{1}, int64_t{100000}));
  CLI11_PARSE(app, argc, argv);

  if (compose->parsed()) {
    const std::string text = ComposeText(composeOptions);
    std::cout << "host=" << Net::EncodeURLElement(composeOptions.Target + composeOptions.Inject)
              << "&text=" << Net::EncodeURLElement(text);
    return 0;
  }
  if (post->parsed()) {
    const std::string outcome = Net::SendProblemReport(
        postOptions.Target + postOptions.Inject, ComposeText(postOptions), url, false);
    std::cout << outcome;
    return Net::ReportReplyAccepted(outcome) ? 0 : 1;
  }
  if (d.DataDir.empty() == d.Database.empty()) {
    std::fprintf(stderr, "report_tool: dataset needs exactly one of --data and --database\n");
    return 2;
  }
  if (d.DataDir.empty()) d.DataDir = ".";
  return Dataset(d);
}
