/*
 * Builds the texts the worker prints: the public-sites table and its verdicts, the public address
 * block, run and cycle headers, the opening and header lines of each target, the mtr-missing lines
 * and the problem summary. Texts mix HTML spans with CR LF breaks. Functions returning one string
 * carry their breaks inside it; those returning a vector give separate entries with no trailing
 * break. The dash rules and colour spans in the anonymous namespace are shared by all of them.
 */
#include "trace/WorkerText.h"

#include <cmath>

#include "base/Text.h"
#include "trace/ReportText.h"

namespace Trace {

namespace {
const char* const kDashes52 = "----------------------------------------------------";
const char* const kDashes53 = "-----------------------------------------------------";
const char* const kRedOpen = "<span style=\"color:#FF0000;\">";
const char* const kGreenOpen = "<span style=\"color:#269926;\">";
// Shared by NoInternetText and the empty-ip case of PublicAddressBlock, so both show the same red
// problem wording.
const char* const kNoInternet =
    "<span style=\"color:#FF0000;\">Обнаружена проблема</span>:\r\n"
    "Без доступа в Интернет или высокая задержка\r\n"
    "преобразования имён хостов в IP адреса\r\n"
    "(свыше 60 секунд)!\r\n";

std::string AddressBlockHead() {
  return std::string(kDashes52) + "\r\n <b>Информация о публичном адресе и об ISP:</b>\r\n" +
         kDashes52 + "\r\n";
}
}  // namespace

std::string PublicSitesHeading() {
  return std::string("\r\n") + kDashes52 +
         "\r\nСтарт проверки доступности публичных серверов\r\n\r\n"
         "                                  Сервер Статус\r\n"
         "---------------------------------------- -----------\r\n";
}

std::string PublicSiteLine(const std::string& site, bool answered) {
  const std::string status = answered ? std::string(kGreenOpen) + "Доступен</span>"
                                      : std::string(kRedOpen) + "Не доступен</span>";
  // %40s counts the seven characters of the invisible <b></b> tags, so the visible name is
  // right-aligned in 33 columns; the status span is longer than 10 characters, so %-10s adds no
  // padding.
  return Base::Format("%40s ", ("<b>" + site + "</b>").c_str()) +
         Base::Format("%-10s ", status.c_str()) + "\r\n";
}

std::string NoInternetText() {
  return std::string("\r\n") + kNoInternet +
         "Попробуйте отключить опцию \"Проверка доступности публичных серверов\"\r\n\r\n";
}

std::string PublicSitesOkText() {
  return std::string("\r\n") + kGreenOpen + "Проблем не обнаружено</span>\r\n\r\n";
}

// NaN or infinity gives the empty text.
std::string FormatCoordinate(float value) {
  if (!std::isfinite(value)) return {};
  // 55.75 prints "55.75000" and loses its trailing zeros to "55.75"; 0.5 goes "0.50000", "0.5",
  // then ".5"; -0.25 ends as "-.25".
  std::string text = Base::Format("%.5f", static_cast<double>(value));
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  // Digit placeholders print no leading zero: 0.5 is ".5", 0 is nothing.
  bool negative = !text.empty() && text[0] == '-';
  std::string digits = negative ? text.substr(1) : text;
  // Both 0 ("0.00000" trimmed to "0") and a tiny negative such as -0.000001 (printed "-0.00000",
  // left as "0" once the sign is taken off) give the empty text.
  if (digits == "0") return {};
  if (digits.rfind("0.", 0) == 0) digits.erase(0, 1);
  return (negative ? "-" : "") + digits;
}

std::string PublicAddressBlock(const Net::PublicIPInfo& info, const Net::PublicCIDRInfo& network) {
  std::string block = AddressBlockHead();
  // With no ip, none of the network or location fields are shown, only the problem text and the
  // red not-found line.
  if (info.ip.empty()) {
    block += kNoInternet;
    block += std::string(kRedOpen) + "Публичный IP не определён</span>\r\n";
  } else {
    auto line = [&block](const char* label, const std::string& value) {
      block += label;
      block += value;
      block += "\r\n";
    };
    line("          ip : ", info.ip);
    line("        cidr : ", network.cidr);
    line("    first_ip : ", network.first_ip);
    line("     last_ip : ", network.last_ip);
    line("     country : ", info.country);
    line(" country_iso : ", info.country_iso);
    // The flag is written as the words True or False.
    line("  country_eu : ", info.country_eu ? "True" : "False");
    line(" region_name : ", info.region_name);
    line(" region_code : ", info.region_code);
    line("    zip_code : ", info.zip_code);
    line("        city : ", info.city);
    line("    latitude : ", FormatCoordinate(info.latitude));
    line("   longitude : ", FormatCoordinate(info.longitude));
    line("   time_zone : ", info.time_zone);
    line("         asn : ", info.asn);
    line("     asn_org : ", info.asn_org);
    line("    hostname : ", info.hostname);
  }
  // Closing rule and a blank line in both cases.
  block += std::string(kDashes52) + "\r\n\r\n";
  return block;
}

// Each bound has one decimal, so 1 and 5 show as "1.0..5.0 %".
std::string RunHeader(float lossLow, float lossHigh) {
  return std::string(kDashes52) +
         "\r\n<h3><span style=\"color:#000000;background:#FFCC66;\"> <b>Старт трассировки "
         "выбранных объектов</b> </span></h3>\r\n" +
         kDashes52 + "\r\nКритерии качества:\r\n(Loss) Потерь не более   : " +
         Base::Format("%.1f", static_cast<double>(lossLow)) + ".." +
         Base::Format("%.1f", static_cast<double>(lossHigh)) + " %" + "\r\n\r\n\r\n";
}

// The shown cycle number counts up as cyclesLeft counts down: with cycleCount 5, cyclesLeft 5
// gives 1 and cyclesLeft 1 gives 5.
std::string CycleBlock(int cycleCount, int cyclesLeft) {
  return std::string(kDashes53) +
         "\r\n<b>Активирован режим работы в цикле</b>\r\nТекущий цикл <span "
         "style=\"color:#67E667;\">" +
         std::to_string(cycleCount - cyclesLeft + 1) + "</span> [ всего " + kGreenOpen +
         std::to_string(cycleCount) + "</span> ]" + "\r\n\r\n\r\n";
}

// index is zero-based and shown one-based, so index 0 of 3 reads "1 из 3"; maxSnt is shown as the
// -c count.
std::vector<std::string> TargetOpening(int index, int count, int maxSnt,
                                       const std::string& target) {
  return {
      std::string("\r\n") + kDashes53,
      "              Итерация : " + std::to_string(index + 1) + " из " + std::to_string(count),
      "     Коммандная строка : mtr -4 -n -r -w -c " + std::to_string(maxSnt) + " -j " + target};
}

std::vector<std::string> TargetHeader(const Net::PublicIPInfo& info,
                                      const Net::PublicCIDRInfo& network, bool queryPublicIP,
                                      const std::string& source, const std::string& destination,
                                      const std::string& dateTime, const std::string& criteria,
                                      const std::string& appVersion, bool forceSendReport) {
  std::vector<std::string> lines;
  auto line = [&lines](std::string_view label, const std::string& value) {
    lines.push_back(std::string(label) + value);
  };
  // The public IP line appears only when querying is on and the ip has non-space characters, and
  // the CIDR line only when it is non-empty; every other line is added even with an empty value.
  if (queryPublicIP && !Base::Trim(info.ip).empty()) line(HeaderLabel::PublicIP, info.ip);
  if (!network.cidr.empty()) line(HeaderLabel::SourceCidr, network.cidr);
  line(HeaderLabel::SourceFirstIP, network.first_ip);
  line(HeaderLabel::SourceLastIP, network.last_ip);
  line(HeaderLabel::SourceName, source);
  line(HeaderLabel::Target, destination);
  line(HeaderLabel::TraceDate, dateTime);
  line(HeaderLabel::Criteria, criteria);
  line(HeaderLabel::ClientVersion, appVersion);
  line(HeaderLabel::ForceSendReport,
       std::string(forceSendReport ? HeaderLabel::On : HeaderLabel::Off));
  // The empty entry leaves a blank line after the header.
  lines.push_back("");
  return lines;
}

// Four entries, the last one empty as a spacer.
std::vector<std::string> MtrMissingLines(const std::string& executable) {
  return {std::string(kRedOpen) + "Не удалось запустить mtr: " + executable + "</span>",
          "Установите mtr командой: sudo apt install mtr-tiny",
          "Трассировка остальных объектов не выполняется.", ""};
}

std::vector<std::string> ProblemSummary(const std::vector<std::string>& problemTargets) {
  std::vector<std::string> lines;
  lines.push_back(kDashes53);
  lines.push_back(
      Base::Format("%-40s",
                   "<span style=\"color:#FFFFFF;background:#990000;\"> Обнаружены проблемы для "
                   "объектов: </span>"));
  for (const auto& target : problemTargets)
    lines.push_back(Base::Format("%40s", (std::string(kRedOpen) + target + "</span>").c_str()));
  // The empty entry ends the summary with a blank line.
  lines.push_back("");
  return lines;
}

}  // namespace Trace
