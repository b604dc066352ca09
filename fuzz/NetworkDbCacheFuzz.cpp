// The text of a network-database cache file in the data folder, and the public address
// block the worker prints from the record.
#include "FuzzSupport.h"
#include "net/PublicIPInfo.h"
#include "trace/WorkerText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Net::PublicCIDRInfo info;
  info.ip = "5.6.7.8";
  Net::ReadNetworkDbCache(Fuzz::Text(data, size), info);
  Net::PublicIPInfo address;
  address.ip = "5.6.7.8";
  Trace::PublicAddressBlock(address, info);
  return 0;
}
