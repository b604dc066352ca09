/*
 * Chooses the players' network: the claimed block when it parses as CIDR and contains the sender
 * or the report's public address, otherwise OwnNetwork of the sender.
 */
#include "server/intake/ReportIntake.h"
#include "server/store/Cidr.h"

namespace Server {

std::string PlayersNetwork(const std::string& claimedBlock, const std::string& publicIP,
                           const std::string& sender) {
  if (claimedBlock.find('/') != std::string::npos) {
    if (const std::optional<Cidr> block = ParseCidr(claimedBlock)) {
      const bool holdsSender = Contains(*block, sender);
      // An empty public address is never tested, so only the sender can vouch for the block.
      const bool holdsPublic = !publicIP.empty() && Contains(*block, publicIP);
      if (holdsSender || holdsPublic) return claimedBlock;
    }
  }
  return OwnNetwork(sender);
}

}  // namespace Server
