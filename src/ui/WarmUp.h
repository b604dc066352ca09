#pragma once
#include <string>

namespace Ui {

// Two slow preparations that the window needs soon but not at once, each started on a
// thread of its own so that it is done while the application and the window are set
// up. Whoever needs one first waits for whatever is not yet done; nothing is done
// twice.

// Reads fontconfig's configuration (some fifty files and the font caches), which the
// first text the window measures would otherwise wait for. Call first thing in main.
void StartFontConfigWarmUp();

// Sets libcurl up with its TLS library (which reads OpenSSL's configuration), which the
// update check at the window's first showing would otherwise wait for. Call after the
// application is made: the set-up may load modules, which holds the dynamic loader's
// lock that the application needs for its platform plugin.
void StartCurlWarmUp();

// The source host's name and the addresses its name resolves to, as the console's
// heading shows them. Resolving the name may wait on the network's name service, so
// main starts it first thing and the window takes the answer when it writes the heading.
struct SourceHost {
  std::string Name;
  std::string LocalIPs;  // one address a line
};
void StartSourceHostLookUp();
// The answer of the look-up started at start-up the first time, a look-up of its own on
// every later call (or when none could be started).
SourceHost TakeSourceHost();

}  // namespace Ui
