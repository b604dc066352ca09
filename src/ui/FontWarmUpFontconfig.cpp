// Linux: fontconfig's caches are read on a thread of their own while the window is made.
#include <fontconfig/fontconfig.h>
#include <locale.h>

#include <system_error>
#include <thread>

#include "ui/WarmUp.h"

namespace Ui {

void StartFontConfigWarmUp() {
  auto work = [] {
    // Meanwhile the application sets the process's locale from the environment, and
    // fontconfig reads the numbers of its files with the locale's decimal separator:
    // this thread keeps the C locale of its own throughout.
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c != locale_t{}) uselocale(c);
    FcInit();
    if (c != locale_t{}) {
      uselocale(LC_GLOBAL_LOCALE);
      freelocale(c);
    }
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    // No thread: fontconfig is read when first needed.
  }
}

}  // namespace Ui
