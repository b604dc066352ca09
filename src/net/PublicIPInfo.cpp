#include "net/PublicIPInfo.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/BoundedJson.h"
#include "base/ReplacingFile.h"
#include "base/Text.h"
#include "net/Http.h"
#include "platform/Files.h"

namespace Net {

namespace {

using Json = nlohmann::ordered_json;

// Reads fields in a fixed order and stops for good at the first member that is
// missing, null or of the wrong kind; what was read before that stays.
class TOrderedReader {
 public:
  explicit TOrderedReader(const Json& root) : m_root(root) {}

  bool Text(std::string_view path, std::string& field) {
    std::string value;
    const Json* v = Find(path);
    if (!v || !AsText(*v, value)) return Stop();
    field = std::move(value);
    return true;
  }

  bool Bool(std::string_view path, bool& field) {
    const Json* v = Find(path);
    if (!v || !v->is_boolean()) return Stop();
    field = v->get<bool>();
    return true;
  }

  bool Number(std::string_view path, float& field) {
    const Json* v = Find(path);
    if (!v || !v->is_number()) return Stop();
    field = v->get<float>();
    return true;
  }

  // A value taken from a text member by the caller's own rule.
  bool Decimal(const std::string& text, float& field) {
    if (!m_ok) return false;
    float value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return Stop();
    field = value;
    return true;
  }

 private:
  bool Stop() {
    m_ok = false;
    return false;
  }

  // The member named by a dotted path ("network.cidr"); null when reading has stopped
  // or the member is missing or null.
  const Json* Find(std::string_view path) const {
    if (!m_ok) return nullptr;
    const Json* node = &m_root;
    while (true) {
      const auto dot = path.find('.');
      const std::string key(path.substr(0, dot));
      if (!node->is_object()) return nullptr;
      auto it = node->find(key);
      if (it == node->end() || it->is_null()) return nullptr;
      node = &*it;
      if (dot == std::string_view::npos) return node;
      path.remove_prefix(dot + 1);
    }
  }

  static bool AsText(const Json& v, std::string& out) {
    if (v.is_string()) {
      out = v.get<std::string>();
    } else if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) {
      out = v.dump();
    } else {
      return false;
    }
    return true;
  }

  const Json& m_root;
  bool m_ok = true;
};

Json ParseOrDiscard(const std::string& text) { return Base::ParseOutsideJson<Json>(text); }

// The whole file, or nothing when it cannot be read or is larger than any cache file
// this program writes.
std::optional<std::string> ReadCacheFile(const std::string& path) {
  std::ifstream in(Platform::FsPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(Base::kMaxOutsideJsonBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > Base::kMaxOutsideJsonBytes) return std::nullopt;
  return text;
}

void ReadService1(const Json& j, PublicIPInfo& info) {
  TOrderedReader r(j);
  r.Text("ip", info.ip) && r.Text("country", info.country) &&
      r.Text("country_iso", info.country_iso) && r.Bool("country_eu", info.country_eu) &&
      r.Text("region_name", info.region_name) && r.Text("region_code", info.region_code) &&
      r.Text("zip_code", info.zip_code) && r.Text("city", info.city) &&
      r.Number("latitude", info.latitude) && r.Number("longitude", info.longitude) &&
      r.Text("time_zone", info.time_zone) && r.Text("asn", info.asn) &&
      r.Text("asn_org", info.asn_org) && r.Text("hostname", info.hostname);
}

void ReadService2(const Json& j, PublicIPInfo& info) {
  TOrderedReader r(j);
  std::string loc, org;
  if (!(r.Text("ip", info.ip) && r.Text("country", info.country) &&
        r.Text("country", info.country_iso) && r.Text("region", info.region_name) &&
        r.Text("postal", info.zip_code) && r.Text("city", info.city) && r.Text("loc", loc) &&
        r.Decimal(Base::Trim(Base::TextBefore(loc, ",")), info.latitude) && r.Text("loc", loc) &&
        r.Decimal(Base::Trim(Base::TextAfter(loc, ",")), info.longitude) &&
        r.Text("timezone", info.time_zone) && r.Text("org", org)))
    return;
  info.asn = Base::Trim(Base::TextBefore(org, " "));
  info.asn_org = org;
  r.Text("hostname", info.hostname);
}

void ReadService3(const Json& j, PublicIPInfo& info) {
  TOrderedReader r(j);
  r.Text("ip", info.ip) && r.Text("country", info.country) && r.Text("cc", info.country_iso);
}

void ReadNetworkDb(const Json& j, PublicCIDRInfo& info) {
  TOrderedReader r(j);
  r.Text("network.cidr", info.cidr) && r.Text("network.first_ip", info.first_ip) &&
      r.Text("network.last_ip", info.last_ip) && r.Text("ip", info.ip) &&
      r.Text("organisation.id", info.organisation_id) &&
      r.Text("organisation.name", info.organisation_name);
}

// The value of a run of decimal digits; 0 when the text is anything else.
int DecimalOrZero(std::string_view text) {
  if (text.empty() || text.size() > 9) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

void ReadPublicIPInfoReply(int service, const std::string& reply, PublicIPInfo& info) {
  try {
    const Json document = ParseOrDiscard(reply);
    if (service == 1) ReadService1(document, info);
    if (service == 2) ReadService2(document, info);
    if (service == 3) ReadService3(document, info);
  } catch (...) {
    // Whatever was read stays.
  }
}

void FetchPublicIPInfo(PublicIPInfo& info, const ServiceSettings& services) {
  info = PublicIPInfo{};
  try {
    // The first service that answers is the only one read, even when its reply
    // turns out to be unreadable.
    const std::string* urls[] = {&services.IPInfoService1URL, &services.IPInfoService2URL,
                                 &services.IPInfoService3URL};
    for (int service = 1; service <= 3; ++service) {
      const std::string reply = HttpGetText(*urls[service - 1]);
      if (reply == "Error") continue;
      ReadPublicIPInfoReply(service, reply, info);
      return;
    }
  } catch (...) {
    // Whatever was read stays; no failure reaches the caller.
  }
}

std::optional<std::string> ReadNetworkDbReply(const std::string& body, PublicCIDRInfo& info) {
  try {
    const Json reply = ParseOrDiscard(body);
    if (reply.is_discarded()) return std::nullopt;
    std::string indented =
        Base::JoinCrLf(Base::SplitLines(reply.dump(2, ' ', false, Json::error_handler_t::replace)));
    // Indenting can multiply a reply of many small values; a cache file that could not
    // be read back would answer for its address with nothing for good.
    if (indented.size() > Base::kMaxOutsideJsonBytes) return std::nullopt;
    ReadNetworkDb(reply, info);
    return indented;
  } catch (...) {
    return std::nullopt;
  }
}

void ReadNetworkDbCache(const std::string& text, PublicCIDRInfo& info) {
  try {
    ReadNetworkDb(ParseOrDiscard(text), info);
  } catch (...) {
    // The record keeps what was filled.
  }
}

void LookupPublicCIDRInfo(PublicCIDRInfo& info, const std::string& address,
                          const ServiceSettings& services, const std::string& dataDir,
                          const std::function<bool()>& cancelled) {
  try {
    const std::string ip = Base::Trim(address);
    if (ip.empty() || !Base::IsDottedIPv4(ip)) return;
    if (!IsPublicIPv4(ip)) {
      info.ip = ip;
      info.cidr = info.first_ip = info.last_ip = "???";
      info.organisation_name = info.organisation_id = "Not Public";
      return;
    }

    // The address is four plain numbers, so it is safe as a file name.
    const std::string cacheFile = dataDir + ip + ".json";
    std::error_code ec;
    if (std::filesystem::exists(Platform::FsPath(cacheFile), ec)) {
      // An oversized file reads like an unreadable one: it keeps answering, with no data.
      const std::optional<std::string> text = ReadCacheFile(cacheFile);
      if (text && !text->empty()) ReadNetworkDbCache(*text, info);
      return;
    }
    // The key travels only in this header; it is never logged or stored.
    const HttpReply answer = HttpPostForm(services.NetworkDbURL, "ip=" + ip,
                                          "X-Api-Key: " + services.NetworkDbApiKey);
    if (!answer.Completed || answer.Body.empty()) return;
    const std::optional<std::string> cacheText = ReadNetworkDbReply(answer.Body, info);
    if (cacheText && !Base::Trim(*cacheText).empty() && !(cancelled && cancelled()))
      Base::ReplaceFileContent(cacheFile, *cacheText);
  } catch (...) {
    // The record keeps what was filled.
  }
}

bool IsPublicIPv4(const std::string& address) {
  const std::string_view a(address);
  const auto dot1 = a.find('.');
  const std::string_view first = a.substr(0, dot1);
  std::string_view second;
  if (dot1 != std::string_view::npos) {
    const std::string_view rest = a.substr(dot1 + 1);
    second = rest.substr(0, rest.find('.'));
  }
  const int n1 = DecimalOrZero(first);
  const int n2 = DecimalOrZero(second);

  if (n1 < 1 || n1 > 239) return false;
  static constexpr std::string_view kReserved[] = {
      "169.254.",   "192.168.",    "192.0.0.", "192.0.2.", "192.31.196.", "192.52.193.",
      "192.88.99.", "192.175.48.", "198.18.",  "198.19.",  "198.51.100.", "203.0.113."};
  for (std::string_view prefix : kReserved)
    if (a.substr(0, prefix.size()) == prefix) return false;
  if (n1 == 10 || n1 == 127) return false;
  if (n1 == 100 && n2 >= 64 && n2 <= 127) return false;
  if (n1 == 172 && n2 >= 16 && n2 <= 31) return false;
  return true;
}

}  // namespace Net
