/*
 * Turns a decoded form into the row the store keeps. ReadReportText parses the report text once,
 * and its fields are copied into the row. The hop table becomes a JSON array. The incident key
 * comes from three parts: the players' network, the /24 of the first public IPv4 problem hop, and
 * the target.
 */
#include "server/intake/ReportIntake.h"

#include <nlohmann/json.hpp>

#include "net/PublicIPInfo.h"
#include "server/store/Cidr.h"
#include "trace/ReportText.h"

namespace Server {

ReportRow MakeReportRow(const Net::ReportForm& form, const std::string& sender,
                        std::time_t receivedAt) {
  const Trace::ReportTextFields fields = Trace::ReadReportText(form.Text);
  ReportRow row;
  row.ReceivedAt = receivedAt;
  row.RemoteAddr = sender;
  row.Host = form.Host;
  row.Text = form.Text;
  row.Parsed = fields.Parsed;
  row.PublicIP = fields.PublicIP;
  // The public address is normalized before it is compared with the sender; a report without one
  // is never marked as differing.
  row.PublicIPDiffers = !fields.PublicIP.empty() && NormalAddress(fields.PublicIP) != sender;
  row.SourceNetwork = fields.SourceCidr;
  row.SourceName = fields.SourceName;
  row.Target = fields.Target;
  row.TraceDate = fields.TraceDate;
  row.Criteria = fields.Criteria;
  row.ClientVersion = fields.ClientVersion;
  row.Forced = fields.ForceSendReport;
  row.LossStopsAtHop = fields.LossStopsAtHop;

  nlohmann::json hops = nlohmann::json::array();
  for (const Trace::ReportHopRow& hop : fields.Hops)
    hops.push_back({{"count", hop.Count},
                    {"host", hop.Host},
                    {"loss", hop.Loss},
                    {"snt", hop.Snt},
                    {"problem", hop.IsProblem}});
  // A host text that is not UTF-8 must not stop the report: replace what cannot be kept.
  row.HopsJson = hops.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // FirstProblemIndex is a signed index into Hops; a negative or out-of-range value leaves
  // FirstProblemHop unset.
  if (fields.FirstProblemIndex >= 0 &&
      static_cast<size_t>(fields.FirstProblemIndex) < fields.Hops.size())
    row.FirstProblemHop = fields.Hops[static_cast<size_t>(fields.FirstProblemIndex)].Host;

  // The incident: the players' network, the network where the loss starts, the target.
  row.IncidentSourceNetwork = PlayersNetwork(fields.SourceCidr, fields.PublicIP, sender);
  // Only the first problem hop that is a public IPv4 address keys the incident; with none, both
  // hop fields stay unset.
  for (const Trace::ReportHopRow& hop : fields.Hops) {
    if (hop.IsProblem && IsIPv4(hop.Host) && Net::IsPublicIPv4(hop.Host)) {
      row.IncidentHopNetwork = Slash24(hop.Host);
      row.IncidentHopAddress = hop.Host;
      break;
    }
  }
  // The form's Host stands in when the report text names no target.
  row.IncidentTarget = !fields.Target.empty() ? fields.Target : form.Host;
  return row;
}

}  // namespace Server
