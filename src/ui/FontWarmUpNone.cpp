// Windows: the system's fonts come from its own font service; there is no cache to read early.
#include "ui/WarmUp.h"

namespace Ui {

void StartFontConfigWarmUp() {}

}  // namespace Ui
