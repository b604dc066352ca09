/*
 * Windows answers to the host questions: connection state, host name, local addresses, executable
 * folder, UTF-8 arguments and the system name. GetLocalIPs first takes the IPv4 addresses of
 * adapters that are up from GetAdaptersAddresses. Only when that finds none does it resolve the
 * host name, which needs Winsock started through EnsureWinsock. Both lists drop repeats through
 * AddOnce. Wide strings from the system are narrowed to UTF-8 before they are returned.
 */
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <wininet.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <vector>

#include "platform/HostInfo.h"
#include "platform/WinText.h"

namespace Platform {

namespace {

// Winsock is started once for the program's life; the resolver calls need it.
void EnsureWinsock() {
  // The lambda runs on the first call only; later calls find the static already set and do
  // nothing.
  static const bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  (void)started;
}

void AddOnce(std::vector<std::string>& addresses, const std::string& text) {
  if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(text);
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address->sa_family == AF_INET)
    raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  else if (address->sa_family == AF_INET6)
    raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  // The result is empty for a family other than IPv4 or IPv6, or when the conversion fails.
  // Callers skip empty results.
  if (!raw || !inet_ntop(address->sa_family, raw, text, sizeof text)) return {};
  return text;
}

// The IPv4 addresses of the adapters that are up and not loopback, in the system's order.
std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> addresses;
  // The buffer starts at 16 KiB. On ERROR_BUFFER_OVERFLOW the call stores the needed size in size,
  // and the next turn resizes to it, with at most four tries. For example, 16384 is too small,
  // size becomes 20000, and the second call succeeds.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) return addresses;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const std::string text = AddressText(u->Address.lpSockaddr);
      // rfind with position 0 tests for the "127." prefix, so loopback addresses are left out even
      // on adapters not typed as loopback.
      if (!text.empty() && text.rfind("127.", 0) != 0) AddOnce(addresses, text);
    }
  }
  return addresses;
}

std::vector<std::string> HostNameAddresses() {
  std::vector<std::string> addresses;
  EnsureWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(GetSourceHostName().c_str(), nullptr, &hints, &result) == 0) {
    for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
      const std::string text = AddressText(ai->ai_addr);
      if (!text.empty()) AddOnce(addresses, text);
    }
    freeaddrinfo(result);
  }
  return addresses;
}

}  // namespace

bool IsInternetConnected() {
  // The system's own answer: a LAN, modem or proxy connection that is up.
  DWORD flags = 0;
  // The flags that tell the kind of connection are not used; only the return value decides.
  return InternetGetConnectedState(&flags, 0) != FALSE;
}

std::string GetSourceHostName() {
  wchar_t name[256];
  DWORD size = 256;
  // size counts characters both ways. On success it leaves out the terminating null, so the
  // wstring takes exactly the name.
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "127.0.0.1";
  return Narrow(std::wstring(name, size));
}

std::string GetLocalIPs() {
  std::vector<std::string> addresses = InterfaceAddresses();
  if (addresses.empty()) addresses = HostNameAddresses();
  if (addresses.empty()) return "0.0.0.0";
  std::string joined;
  for (const auto& a : addresses) joined += (joined.empty() ? "" : "\r\n") + a;
  return joined;
}

std::string ExecutableDir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small, GetModuleFileNameW fills it and returns its full size. Only n
    // < size means the whole path fit; otherwise the buffer doubles, from 260 to 520 to 1040
    // characters.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "./";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The program's paths use forward slashes; Windows takes them as well.
  const std::string utf8 = ForwardSlashes(Narrow(path));
  const auto slash = utf8.rfind('/');
  return slash == std::string::npos ? "./" : utf8.substr(0, slash + 1);
}

// argc and argv are ignored because the wide command line holds the exact text. Counting from 1
// skips the program's name, as the POSIX version does.
std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) args.push_back(Narrow(wide[i]));
  if (wide) LocalFree(wide);
  return args;
}

std::string SystemName() { return "Windows"; }

}  // namespace Platform
#endif
