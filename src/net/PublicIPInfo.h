#pragma once
#include <functional>
#include <optional>
#include <string>

#include "net/ServiceSettings.h"

namespace Net {

struct PublicIPInfo {
  std::string ip;
  std::string country;
  std::string country_iso;
  bool country_eu = false;
  std::string region_name;
  std::string region_code;
  std::string zip_code;
  std::string city;
  float latitude = 0;
  float longitude = 0;
  std::string time_zone;
  std::string asn;
  std::string asn_org;
  std::string hostname;
};

struct PublicCIDRInfo {
  std::string ip;
  std::string cidr;
  std::string first_ip;
  std::string last_ip;
  std::string organisation_name;
  std::string organisation_id;
};

// Asks the three IP-information services in turn; the first reply fetched is the
// only one read.
void FetchPublicIPInfo(PublicIPInfo& info, const ServiceSettings& services);

// Fills the record from the network database, through a cache file in dataDir (a run
// passes the folder it started with); no cache file is written when cancelled() says so
// once the answer has arrived.
void LookupPublicCIDRInfo(PublicCIDRInfo& info, const std::string& address,
                          const ServiceSettings& services, const std::string& dataDir,
                          const std::function<bool()>& cancelled = {});

bool IsPublicIPv4(const std::string& address);

// The readers of the replies, apart from the requests. None of them throws.

// Reads a reply of IP-information service 1, 2 or 3 into info, member by member in the
// service's order; reading stops for good at the first member that is missing, null or
// of the wrong kind, and at a reply that is not JSON (or too large or deep to be one).
void ReadPublicIPInfoReply(int service, const std::string& reply, PublicIPInfo& info);

// Reads a reply body of the network database into info and returns the text of its
// cache file (the document indented by two blanks, CR LF breaks); nullopt, with nothing
// filled, for a body that is refused as unreadable.
std::optional<std::string> ReadNetworkDbReply(const std::string& body, PublicCIDRInfo& info);

// Reads the text of a cache file into info; an unreadable text fills nothing.
void ReadNetworkDbCache(const std::string& text, PublicCIDRInfo& info);

}  // namespace Net
