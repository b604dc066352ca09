// A reply of one IP-information service (chosen at build time: 1, 2 or 3), as the text
// the GET hands on, and the public address block the worker prints from it.
#include "FuzzSupport.h"
#include "net/PublicIPInfo.h"
#include "trace/WorkerText.h"

#ifndef MTRK_FUZZ_SERVICE
#error "MTRK_FUZZ_SERVICE must name the service"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Net::PublicIPInfo info;
  Net::ReadPublicIPInfoReply(MTRK_FUZZ_SERVICE, Fuzz::Text(data, size), info);
  if (MTRK_FUZZ_SERVICE != 1) Fuzz::Check(info.region_code.empty(), "only service 1 has it");
  if (MTRK_FUZZ_SERVICE == 3) Fuzz::Check(info.city.empty(), "service 3 has no city");
  Net::PublicCIDRInfo network;
  network.ip = info.ip;
  Trace::PublicAddressBlock(info, network);
  return 0;
}
