#pragma once
// A report posted as a run would post it now: to the address the options choose, probing
// first when the options say so.
#include <string>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "net/ProblemReport.h"

inline std::string SendReportNow(const std::string& host, const std::string& text) {
  return Net::SendProblemReport(host, text,
                                Net::ReportTargetUrl(App::RunOptions().ReportURL, App::Services()),
                                App::RunOptions().CheckPubHosts);
}
