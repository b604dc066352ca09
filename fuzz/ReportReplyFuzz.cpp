// The report server's reply to a post. Input: the status in decimal on the first line,
// then the body.
#include "FuzzSupport.h"
#include "net/ProblemReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = Fuzz::Text(data, size);
  const size_t lineEnd = input.find('\n');
  const std::string statusText = input.substr(0, lineEnd);
  // A status line carries three digits; anything else is the failed exchange's 500.
  int status = 500;
  if (statusText.size() == 3 && statusText.find_first_not_of("0123456789") == std::string::npos)
    status = std::stoi(statusText);
  const std::string body = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
  Fuzz::Check(!Net::ReportReplyText(status, body).empty(), "the outcome is never empty");
  return 0;
}
