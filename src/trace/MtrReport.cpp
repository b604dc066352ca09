#include "trace/MtrReport.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/BoundedJson.h"

namespace Trace {
namespace {

using nlohmann::json;

// A member of an object, or nothing when the object lacks it.
const json* Member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json* Path(const json& root, std::initializer_list<const char*> keys) {
  const json* node = &root;
  for (const char* key : keys) {
    node = Member(*node, key);
    if (!node) return nullptr;
  }
  return node;
}

// A scalar as text; null, objects and arrays have none.
std::optional<std::string> ScalarText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::nullopt;
}

int32_t IntMember(const json& hop, const char* key, int32_t fallback) {
  const json* v = Member(hop, key);
  if (!v || !v->is_number()) return fallback;
  constexpr auto lo = std::numeric_limits<int32_t>::min();
  constexpr auto hi = std::numeric_limits<int32_t>::max();
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(hi) ? hi : static_cast<int32_t>(u);
  }
  if (v->is_number_integer()) {
    auto i = v->get<int64_t>();
    return i < lo ? lo : i > hi ? hi : static_cast<int32_t>(i);
  }
  double d = v->get<double>();
  if (d <= lo) return lo;
  if (d >= hi) return hi;
  return static_cast<int32_t>(d);
}

float FloatMember(const json& hop, const char* key) {
  const json* v = Member(hop, key);
  if (!v || !v->is_number()) return 0.0f;
  double d = v->get<double>();
  // Narrowing a double beyond float's range is undefined; such a figure is held at the edge.
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

std::string StringMember(const json& hop, const char* key) {
  const json* v = Member(hop, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

MtrRow ReadHop(const json& hop) {
  MtrRow row;
  row.Count = IntMember(hop, "count", 1);
  row.ASN = StringMember(hop, "ASN");
  row.Host = StringMember(hop, "host");
  row.Loss = FloatMember(hop, "Loss%");
  row.Snt = IntMember(hop, "Snt", 0);
  row.Last = FloatMember(hop, "Last");
  row.Avg = FloatMember(hop, "Avg");
  row.Best = FloatMember(hop, "Best");
  row.Wrst = FloatMember(hop, "Wrst");
  row.StDev = FloatMember(hop, "StDev");
  return row;
}

// Reads until the first failure; returns whether the whole report was read.
bool ReadInto(const std::string& output, const HeaderStep& onHeader, const HopStep& onHop, HopRows& rows,
              MtrReportResult& result) {
  // Text before or after the document, or none at all, makes it unreadable; so does a
  // document larger or deeper than any report mtr writes.
  json doc = Base::ParseOutsideJson<json>(output);
  if (doc.is_discarded()) return false;

  const json* src = Path(doc, {"report", "mtr", "src"});
  const json* dst = Path(doc, {"report", "mtr", "dst"});
  if (!src || !dst) return false;
  auto source = ScalarText(*src);
  auto destination = ScalarText(*dst);
  if (!source || !destination) return false;
  result.Source = *source;
  result.Destination = *destination;
  if (onHeader) onHeader(result.Source, result.Destination);

  const json* hubs = Path(doc, {"report", "hubs"});
  if (!hubs || !hubs->is_array()) return false;
  const int hopCount = static_cast<int>(hubs->size());
  rows.assign(hubs->size(), MtrRow{});
  for (int i = 0; i < hopCount; ++i) {
    const json& hop = (*hubs)[static_cast<size_t>(i)];
    if (!hop.is_object()) return false;
    MtrRow row = ReadHop(hop);
    if (onHop) onHop(i, hopCount, row);
    rows[static_cast<size_t>(i)] = row;
  }
  return true;
}

}  // namespace

MtrReportResult ReadMtrReport(const std::string& output, const HeaderStep& onHeader, const HopStep& onHop,
                              HopRows& rows) {
  rows.clear();
  MtrReportResult result;
  bool complete = false;
  try {
    complete = ReadInto(output, onHeader, onHop, rows, result);
  } catch (...) {
    // A failing step, or a failing library call, ends the reading like bad input does.
    complete = false;
  }
  if (!complete) return MtrReportResult{};
  result.Complete = true;
  return result;
}

}  // namespace Trace
