// The one place that reads the version of the build. Kept apart so that a program of
// another build number differs from this one by this file alone.
#include "app/BuildConfig.h"
#include "app/RunOptions.h"

namespace App {

const char* BuildVersion() { return BuildConfig::AppVersion; }

}  // namespace App
