/*
 * Works with IPv4 and IPv6 in one 16-byte form, IPv4 being held as IPv4-mapped (::ffff:a.b.c.d)
 * with its prefix counted out of 128 bits, so one bytewise comparison serves both families. The
 * parsed blocks feed containment tests. Addresses are also normalized, cut to blocks for budget
 * and network keys, and the sender is taken from a comma-separated forwarding list when the direct
 * peer lies in a trusted block.
 */
#include "server/store/Cidr.h"

#include <arpa/inet.h>

#include <cstring>

namespace Server {

namespace {

bool ToBytes(const std::string& text, std::array<unsigned char, 16>& bytes, bool& v4) {
  in_addr a4{};
  in6_addr a6{};
  bytes.fill(0);
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &a4, 4);
    v4 = true;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    std::memcpy(bytes.data(), &a6, 16);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    v4 = std::memcmp(bytes.data(), kMapped, 12) == 0;
    return true;
  }
  return false;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

std::optional<Cidr> ParseCidr(const std::string& text) {
  const auto slash = text.find('/');
  const std::string address = text.substr(0, slash);
  Cidr block;
  bool v4 = false;
  if (!ToBytes(address, block.Bytes, v4)) return std::nullopt;
  const bool written4 = address.find(':') == std::string::npos;
  const int width = written4 ? 32 : 128;
  int bits = width;
  if (slash != std::string::npos) {
    const std::string n = text.substr(slash + 1);
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    bits = std::stoi(n);
    if (bits > width) return std::nullopt;
  }
  block.PrefixBits = written4 ? bits + 96 : bits;
  return block;
}

// Compares the first PrefixBits bits. Example: /20 written as IPv4 is 116 bits, so 14 whole bytes
// are compared and then the 15th under mask 0xf0. An unparsable address is never contained.
bool Contains(const Cidr& block, const std::string& address) {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
  if (!ToBytes(address, bytes, v4)) return false;
  int bits = block.PrefixBits;
  for (size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const unsigned char mask =
        bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((bytes[i] & mask) != (block.Bytes[i] & mask)) return false;
  }
  return true;
}

std::optional<IPv4Range> IPv4RangeOf(const std::string& blockOrAddress) {
  const std::optional<Cidr> block = ParseCidr(blockOrAddress);
  if (!block || blockOrAddress.find(':') != std::string::npos) return std::nullopt;
  int64_t first = 0;
  for (size_t i = 12; i < 16; ++i) first = first * 256 + block->Bytes[i];
  const int hostBits = 128 - block->PrefixBits;
  const int64_t size = int64_t{1} << hostBits;
  first &= ~(size - 1);
  return IPv4Range{first, first + size - 1};
}

bool ContainsAny(const std::vector<Cidr>& blocks, const std::string& address) {
  for (const Cidr& block : blocks)
    if (Contains(block, address)) return true;
  return false;
}

bool IsIPv4(const std::string& address) {
  in_addr a4{};
  return inet_pton(AF_INET, address.c_str(), &a4) == 1;
}

std::string Slash24(const std::string& address) {
  in_addr a4{};
  if (inet_pton(AF_INET, address.c_str(), &a4) != 1) return "";
  const auto* b = reinterpret_cast<const unsigned char*>(&a4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + ".0/24";
}

std::string NormalAddress(const std::string& address) {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
  if (!ToBytes(address, bytes, v4)) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (v4) {
    inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  }
  return text;
}

std::string BlockOf(const std::string& address, int prefixBits4, int prefixBits6) {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
  if (!ToBytes(address, bytes, v4)) return "";
  const int bits = v4 ? 96 + prefixBits4 : prefixBits6;
  for (int i = 0; i < 16; ++i) {
    const int kept = bits - i * 8;
    unsigned char& byte = bytes[static_cast<size_t>(i)];
    if (kept <= 0) byte = 0;
    else if (kept < 8) byte &= static_cast<unsigned char>(0xff << (8 - kept));
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (v4) inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  else inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  return std::string(text) + "/" + std::to_string(v4 ? prefixBits4 : prefixBits6);
}

// Keys an IPv4 sender by its exact address and an IPv6 one by its /64. Unparsable text is its own
// key.
std::string BudgetKey(const std::string& address) {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
  if (!ToBytes(address, bytes, v4)) return address;
  return v4 ? NormalAddress(address) : BlockOf(address, 32, 64);
}

std::string OwnNetwork(const std::string& address) {
  const std::string block = BlockOf(address, 24, 48);
  return block.empty() ? address : block;
}

std::string SenderAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<Cidr>& trusted) {
  const std::string self = NormalAddress(peer).empty() ? peer : NormalAddress(peer);
  if (forwardedFor.empty() || !ContainsAny(trusted, self)) return self;
  // Right to left: each trusted hop vouches for the one before it.
  std::string rest = forwardedFor;
  while (!rest.empty()) {
    const auto comma = rest.rfind(',');
    const std::string item = Trim(comma == std::string::npos ? rest : rest.substr(comma + 1));
    rest = comma == std::string::npos ? "" : rest.substr(0, comma);
    const std::string address = NormalAddress(item);
    if (address.empty()) return self;  // garbage from a client: believe the proxy alone
    if (!ContainsAny(trusted, address)) return address;
  }
  return self;
}

}  // namespace Server
