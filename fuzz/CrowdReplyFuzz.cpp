// The report server's answer about other players with the same problem. What reaches
// the console is the program's own line with numbers, a time and a plain address: no
// markup of the server's.
#include "FuzzSupport.h"
#include "base/Text.h"
#include "net/Crowd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body = Fuzz::Text(data, size);
  const std::optional<Net::CrowdReply> reply = Net::ReadCrowdReply(body);
  if (!reply) return 0;
  Fuzz::Check(reply->Players >= 0, "the count is not negative");
  Fuzz::Check(reply->Hop.empty() || Base::IsDottedIPv4(reply->Hop), "the hop is an address");
  const std::string line = Net::CrowdLine(*reply);
  Fuzz::Check(line.empty() == (reply->Players == 0), "a line exactly when others have it");
  Fuzz::Check(line.find_first_of("<>&") == std::string::npos, "no markup in the line");
  return 0;
}
