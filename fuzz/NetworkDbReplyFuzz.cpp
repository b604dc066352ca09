// A reply body of the network database: the record it fills and the cache file it
// becomes. Whatever is cached must read back.
#include "FuzzSupport.h"
#include "base/BoundedJson.h"
#include "net/PublicIPInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Net::PublicCIDRInfo info;
  const std::optional<std::string> cacheText =
      Net::ReadNetworkDbReply(Fuzz::Text(data, size), info);
  if (!cacheText) {
    Fuzz::Check(info.cidr.empty() && info.ip.empty(), "a refused reply fills nothing");
    return 0;
  }
  Fuzz::Check(!Base::ParseOutsideJson<nlohmann::json>(*cacheText).is_discarded(),
              "a cache file written from a reply reads back");
  Net::PublicCIDRInfo again;
  Net::ReadNetworkDbCache(*cacheText, again);
  return 0;
}
