#pragma once
// Address blocks: the trusted proxies, the /24 networks incidents are keyed by, and the
// sender's address behind a trusted proxy.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Server {

struct Cidr {
  std::array<unsigned char, 16> Bytes{};  // IPv4 as ::ffff:a.b.c.d
  int PrefixBits = 0;                     // counted over the 128 bits
};

// "a.b.c.d/n", "x::y/n" or a bare address (a block of one).
std::optional<Cidr> ParseCidr(const std::string& text);
bool Contains(const Cidr& block, const std::string& address);
bool ContainsAny(const std::vector<Cidr>& blocks, const std::string& address);

// The first and last IPv4 address of a block or address as numbers (a.b.c.d is
// a*2^24+b*2^16+c*2^8+d), so that a store can find blocks by range; nullopt when the text
// is not IPv4.
struct IPv4Range {
  int64_t First = 0;
  int64_t Last = 0;
};
std::optional<IPv4Range> IPv4RangeOf(const std::string& blockOrAddress);

// "a.b.c.0/24" of a dotted IPv4 address; empty when the text is no IPv4 address.
std::string Slash24(const std::string& address);
bool IsIPv4(const std::string& address);
// The block of `prefixBits` (IPv4) or `prefixBits6` (IPv6) holding the address, as
// "a.b.c.0/24" or "2001:db8:1::/48"; empty when the text is no address.
std::string BlockOf(const std::string& address, int prefixBits4, int prefixBits6);
// Who a budget belongs to: an IPv4 address alone, an IPv6 sender by its /64 (one
// subscriber's line gets a whole /64 and may use any address in it).
std::string BudgetKey(const std::string& address);
// A sender's own network as incidents group players: /24 for IPv4, /48 for IPv6 (one
// site of a provider's customers).
std::string OwnNetwork(const std::string& address);

// A normalised address text (IPv4-mapped IPv6 written as IPv4); empty when invalid.
std::string NormalAddress(const std::string& address);

// The sender as the intake takes it: the peer, or when the peer is a trusted proxy the
// right-most X-Forwarded-For address that is not itself a trusted proxy.
std::string SenderAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<Cidr>& trusted);

}  // namespace Server
