#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "net/ServiceSettings.h"

namespace Net {

// Posts host and report text to the report server at url, probing it first when
// probeFirst: a run passes the values it started with. Returns the console text of the
// outcome, never empty.
std::string SendProblemReport(const std::string& host, const std::string& text,
                              const std::string& url, bool probeFirst);
// Where reports go: the address the user chose, else DefaultReportURL + "/".
std::string ReportTargetUrl(const std::string& chosen, const ServiceSettings& services);

// The console text of the report server's reply to a post: its status and body.
std::string ReportReplyText(int status, const std::string& body);
// Whether an outcome text of SendProblemReport tells of a reply with a 2xx status: the
// server took the report, whatever its channels did.
bool ReportReplyAccepted(const std::string& outcome);

// The two fields of a posted report form, decoded: "host=...&text=..." as
// SendProblemReport writes it, read as any form body ("+" is a blank). Nothing when a
// field is missing or repeated, another field is present, or an escape is malformed.
struct ReportForm {
  std::string Host;
  std::string Text;
};
std::optional<ReportForm> DecodeReportForm(std::string_view body);

}  // namespace Net
