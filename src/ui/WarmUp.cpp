#include "ui/WarmUp.h"

#include <fontconfig/fontconfig.h>
#include <locale.h>

#include <system_error>
#include <thread>

#include "platform/CurlOnDemand.h"

namespace Ui {

void StartWarmUp() {
  try {
    std::thread([] {
      // Meanwhile the application sets the process's locale from the environment, and
      // fontconfig reads the numbers of its files with the locale's decimal separator:
      // this thread keeps the C locale of its own throughout.
      const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
      if (c != locale_t{}) uselocale(c);
      FcInit();
      Platform::OpenCurl();
      if (c != locale_t{}) {
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(c);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: each is done when first needed.
  }
}

}  // namespace Ui
