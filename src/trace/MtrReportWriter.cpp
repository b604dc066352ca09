/*
 * Gathers per-hop reply figures and writes them out in mtr's JSON report layout. HopTally keeps
 * the first replying address, the reply count, the last, best and worst times, and a running mean
 * with its squared-deviation sum. Row turns a tally into an MtrRow with loss and sample deviation.
 * ReportRows cuts the tally list at the destination or the last replying hop. WriteMtrReport
 * renders the header and rows with the keys that ReadMtrReport looks up.
 */
#include "trace/MtrReportWriter.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace Trace {

void HopTally::Replied(const std::string& address, double ms) {
  if (m_host.empty()) m_host = address;
  ++m_received;
  m_last = ms;
  // The first reply sets best and worst whatever they held before.
  if (m_received == 1 || ms < m_best) m_best = ms;
  if (m_received == 1 || ms > m_worst) m_worst = ms;
  // Welford's update keeps the deviation exact over long runs.
  const double delta = ms - m_mean;
  m_mean += delta / m_received;
  m_m2 += delta * (ms - m_mean);
}

MtrRow HopTally::Row(int32_t count) const {
  MtrRow row;
  row.Count = count;
  row.Host = m_received > 0 ? m_host : "???";
  row.Snt = m_sent;
  row.Loss = m_sent > 0 ? static_cast<float>(100.0 * (m_sent - m_received) / m_sent) : 0.0f;
  if (m_received > 0) {
    row.Last = static_cast<float>(m_last);
    row.Avg = static_cast<float>(m_mean);
    row.Best = static_cast<float>(m_best);
    row.Wrst = static_cast<float>(m_worst);
    row.StDev = m_received > 1 ? static_cast<float>(std::sqrt(m_m2 / (m_received - 1))) : 0.0f;
  }
  return row;
}

HopRows ReportRows(const std::vector<HopTally>& hops, const std::string& destinationAddress) {
  size_t end = 0;
  for (size_t i = 0; i < hops.size(); ++i) {
    if (hops[i].Received() == 0) continue;
    end = i + 1;
    if (hops[i].Host() == destinationAddress) break;
  }
  HopRows rows;
  for (size_t i = 0; i < end; ++i) rows.push_back(hops[i].Row(static_cast<int32_t>(i + 1)));
  return rows;
}

namespace {

// A figure as mtr prints it: fixed decimals, never the locale's comma.
std::string Fixed(double value, int decimals) {
  // JSON has no NaN or infinity, so such a figure is written as 0.
  if (!std::isfinite(value)) value = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s = text;
  // A locale whose decimal separator is a comma would otherwise produce invalid JSON numbers.
  for (char& c : s)
    if (c == ',') c = '.';
  return s;
}

// Escapes the text as a JSON string. Invalid UTF-8 is replaced instead of throwing.
std::string Quoted(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

std::string WriteMtrReport(const MtrReportHeader& header, const HopRows& rows) {
  std::string out;
  out += "{\n    \"report\": {\n        \"mtr\": {\n";
  out += "            \"src\": " + Quoted(header.Source) + ",\n";
  out += "            \"dst\": " + Quoted(header.Destination) + ",\n";
  out += "            \"tos\": 0,\n";
  out += "            \"tests\": " + std::to_string(header.Tests) + ",\n";
  out += "            \"psize\": \"64\",\n";
  out += "            \"bitpattern\": \"0x00\"\n";
  out += "        },\n        \"hubs\": [";
  for (size_t i = 0; i < rows.size(); ++i) {
    const MtrRow& r = rows[i];
    out += i == 0 ? "\n" : ",\n";
    out += "            {\n";
    out += "                \"count\": " + std::to_string(r.Count) + ",\n";
    out += "                \"host\": " + Quoted(r.Host) + ",\n";
    out += "                \"Loss%\": " + Fixed(r.Loss, 1) + ",\n";
    out += "                \"Snt\": " + std::to_string(r.Snt) + ",\n";
    out += "                \"Last\": " + Fixed(r.Last, 3) + ",\n";
    out += "                \"Avg\": " + Fixed(r.Avg, 3) + ",\n";
    out += "                \"Best\": " + Fixed(r.Best, 3) + ",\n";
    out += "                \"Wrst\": " + Fixed(r.Wrst, 3) + ",\n";
    out += "                \"StDev\": " + Fixed(r.StDev, 3) + "\n";
    out += "            }";
  }
  // No hops gives "hubs": [].
  out += rows.empty() ? "]\n" : "\n        ]\n";
  out += "    }\n}\n";
  return out;
}

}  // namespace Trace
