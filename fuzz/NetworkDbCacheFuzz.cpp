// The text of a network-database cache file in the data folder.
#include "FuzzSupport.h"
#include "net/PublicIPInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Net::PublicCIDRInfo info;
  info.ip = "5.6.7.8";
  Net::ReadNetworkDbCache(Fuzz::Text(data, size), info);
  return 0;
}
