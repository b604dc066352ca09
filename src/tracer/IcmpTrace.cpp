#include "IcmpTrace.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace Tracer {
namespace {

constexpr int kMaxTtl = 30;
// One round a second, as mtr's report mode sends them.
constexpr auto kInterval = std::chrono::milliseconds(1000);
// A reply later than this counts as lost.
constexpr DWORD kTimeoutMs = 2000;
// 64-byte packets, as mtr's default: 20 bytes of IP header, 8 of ICMP, 36 of data.
constexpr WORD kPayload = 36;

std::string DottedAddress(IPAddr address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool Resolve(const std::string& target, IPAddr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  addrinfo* result = nullptr;
  if (getaddrinfo(target.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(result);
  return true;
}

struct Shared {
  IPAddr Destination = 0;
  std::mutex Mutex;
  std::vector<Trace::HopTally> Hops = std::vector<Trace::HopTally>(kMaxTtl);
  std::atomic<int> DestinationTtl{kMaxTtl + 1};  // the smallest TTL the destination answered
};

// One probe with one TTL: an echo request whose TTL-exceeded or echo reply names the hop.
void Probe(Shared& shared, int ttl) {
  HANDLE icmp = IcmpCreateFile();
  if (icmp == INVALID_HANDLE_VALUE) return;
  char data[kPayload];
  for (WORD i = 0; i < kPayload; ++i) data[i] = static_cast<char>('A' + i % 26);
  IP_OPTION_INFORMATION options{};
  options.Ttl = static_cast<UCHAR>(ttl);
  // Room for one reply, its data, an ICMP error's extra 8 bytes and the status block (16).
  alignas(8) unsigned char reply[sizeof(ICMP_ECHO_REPLY) + kPayload + 8 + 16 + 64] = {};
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const DWORD count = IcmpSendEcho2(icmp, nullptr, nullptr, nullptr, shared.Destination, data, kPayload,
                                    &options, reply, sizeof reply, kTimeoutMs);
  QueryPerformanceCounter(&end);
  IcmpCloseHandle(icmp);
  const auto* echo = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply);
  // Some systems report a TTL-exceeded reply as a failed call with the reply filled in.
  const bool answered = (count > 0 || echo->Status == IP_TTL_EXPIRED_TRANSIT) && echo->Address != 0 &&
                        echo->Status != IP_REQ_TIMED_OUT;
  if (!answered) return;
  // Our own clock sees the reply when this thread wakes, late on a busy machine; the
  // reply's own time, whole milliseconds taken nearer the wire, bounds it from above.
  const double measured = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                          static_cast<double>(frequency.QuadPart);
  const double ms = std::min(measured, static_cast<double>(echo->RoundTripTime) + 1.0);
  const std::string from = DottedAddress(echo->Address);
  if (echo->Address == shared.Destination) {
    int known = shared.DestinationTtl.load();
    while (ttl < known && !shared.DestinationTtl.compare_exchange_weak(known, ttl)) {
    }
  }
  std::lock_guard lock(shared.Mutex);
  shared.Hops[static_cast<size_t>(ttl - 1)].Replied(from, ms);
}

}  // namespace

TraceResult RunIcmpTrace(const std::string& target, int32_t rounds) {
  TraceResult result;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    result.Error = "cannot start Winsock";
    return result;
  }
  Shared shared;
  if (!Resolve(target, shared.Destination)) {
    WSACleanup();
    result.Error = "Failed to resolve host: " + target;
    return result;
  }
  result.DestinationAddress = DottedAddress(shared.Destination);

  // Every probe waits for its reply in a thread of its own, so a silent hop delays
  // neither the other hops nor the next round.
  std::vector<std::thread> probes;
  const auto begin = std::chrono::steady_clock::now();
  for (int32_t round = 0; round < rounds; ++round) {
    std::this_thread::sleep_until(begin + round * kInterval);
    const int last = std::min(kMaxTtl, shared.DestinationTtl.load());
    for (int ttl = 1; ttl <= last; ++ttl) {
      {
        std::lock_guard lock(shared.Mutex);
        shared.Hops[static_cast<size_t>(ttl - 1)].Sent();
      }
      probes.emplace_back(Probe, std::ref(shared), ttl);
    }
  }
  for (auto& t : probes) t.join();
  WSACleanup();
  result.Hops = std::move(shared.Hops);
  result.Ok = true;
  return result;
}

}  // namespace Tracer
