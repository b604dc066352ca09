#pragma once
// "You are not alone": after the report server took a report, the program asks it how
// many other players of the same network have the same problem, and tells the user in
// one line. Nothing of it goes into the report, its digest or its marker.
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Net {

// The server's answer: {"players":N,"opened_at":"2026-12-15T20:31:05Z","hop":"203.0.113.5"},
// or {"players":0} when no open problem of that network is known.
struct CrowdReply {
  int Players = 0;           // other distinct players
  std::time_t OpenedAt = 0;  // when the problem was first reported (UTC); 0 with no players
  std::string Hop;           // where the loss starts; empty when not a dotted IPv4 address
};

// scheme://host[:port] of reportUrl, then "/v1/crowd?target=" and the target encoded as
// the report's fields are. Empty when reportUrl has no http or https scheme and host.
std::string CrowdUrl(const std::string& reportUrl, const std::string& target);

// Nothing when the body is not such an object: too large, too deep, not JSON, players
// not a whole number from 0, or (with players) no readable opened_at.
std::optional<CrowdReply> ReadCrowdReply(std::string_view body);

// "Игроков вашей сети с той же проблемой: ещё N (с ЧЧ:ММ), потери начинаются на узле A",
// the time local; without a hop the part after the time is left out. Empty when there
// are no other players.
std::string CrowdLine(const CrowdReply& reply);

// Asks the report server at reportUrl (3 s for the whole exchange, no proxy) about
// target and gives the line, or empty on any failure, an unreadable reply or no other
// player. Nothing is asked once stopped() is true.
std::string AskCrowd(const std::string& reportUrl, const std::string& target,
                     const std::function<bool()>& stopped);

}  // namespace Net
