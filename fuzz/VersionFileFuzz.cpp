// The update server's version file, as the update check reads it.
#include "FuzzSupport.h"
#include "net/Http.h"
#include "net/SelfUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Net::VersionFile info = Net::ParseVersionFile(Fuzz::Text(data, size));
  Net::BuildNumber(info.version);
  Net::FileNameFromUrl(info.urlInstall);
  Net::FileNameFromUrl(info.urlPortable);
  return 0;
}
