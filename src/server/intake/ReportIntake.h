#pragma once
// From a decoded form to the row the store keeps: what the report text says, and the
// key of the incident it belongs to.
#include <ctime>
#include <string>

#include "net/ProblemReport.h"
#include "server/store/Store.h"

namespace Server {

ReportRow MakeReportRow(const Net::ReportForm& form, const std::string& sender,
                        std::time_t receivedAt);

}  // namespace Server
