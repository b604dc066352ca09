#pragma once

namespace Ui {

// Starts, on a thread of its own, the two slow preparations the window does not need at
// once: reading fontconfig's configuration (some fifty files and the font caches) and
// opening libcurl with the thirty libraries it brings. Called first thing in main, so
// that they are done while the application and the window are set up: the first text
// the window measures and the update check at its first showing find them ready. Qt
// and the first request wait for whatever is not yet done; nothing is done twice.
void StartWarmUp();

}  // namespace Ui
