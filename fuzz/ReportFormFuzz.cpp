// A posted report form as the report server reads it. A body it takes, written again by
// the client's own encoder, reads back the same two values.
#include "FuzzSupport.h"
#include "net/Http.h"
#include "net/ProblemReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body = Fuzz::Text(data, size);
  const std::optional<Net::ReportForm> form = Net::DecodeReportForm(body);
  if (!form) return 0;
  const std::optional<Net::ReportForm> again = Net::DecodeReportForm(
      "host=" + Net::EncodeURLElement(form->Host) + "&text=" + Net::EncodeURLElement(form->Text));
  Fuzz::Check(again.has_value(), "the client's own encoding is read");
  Fuzz::Check(again->Host == form->Host && again->Text == form->Text,
              "the client's own encoding reads back the same values");
  return 0;
}
