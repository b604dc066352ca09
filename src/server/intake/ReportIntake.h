#pragma once
// From a decoded form to the row the store keeps: what the report text says, and the
// key of the incident it belongs to.
#include <ctime>
#include <string>

#include "net/ProblemReport.h"
#include "server/store/Store.h"

namespace Server {

// The players' network of a report: the block the report claims ("CIDR источника")
// when the sender or the report's public address lies inside it, else the sender's own
// network; a claim that holds neither is an outsider's and is not believed.
std::string PlayersNetwork(const std::string& claimedBlock, const std::string& publicIP,
                           const std::string& sender);

ReportRow MakeReportRow(const Net::ReportForm& form, const std::string& sender,
                        std::time_t receivedAt);

}  // namespace Server
