// Writes seeds of the console markup target from the program's own console entries:
// the blocks the worker prints for a run with a problem target, and the report
// server's answers, appended to a real console log whose text is then saved.
//   fuzz_make_console_seeds <output folder>
#include <fstream>
#include <string>

#include "console/ConsoleLog.h"
#include "net/ProblemReport.h"
#include "net/PublicIPInfo.h"
#include "trace/WorkerText.h"

// Writes three seed files into the folder given as the only argument; any other argument count
// returns 2 and writes nothing.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The slash lets each file name be appended directly; a folder given with its own trailing slash
  // just gets a doubled one, which paths accept.
  const std::string out = std::string(argv[1]) + "/";

  // A fully filled address record and its network, so the address block and the target header
  // print with every field present.
  Net::PublicIPInfo info;
  info.ip = "95.165.10.20";
  info.country = "Russia";
  info.country_iso = "RU";
  info.city = "Moscow";
  info.latitude = 55.7522f;
  info.longitude = 37.6156f;
  info.asn = "AS12389";
  info.asn_org = "PJSC Rostelecom";
  Net::PublicCIDRInfo network;
  network.ip = info.ip;
  network.cidr = "95.165.0.0/16";
  network.organisation_name = "PJSC Rostelecom";

  // Lines go through a real console log, so the saved text is what LogText makes of them rather
  // than a plain join of the strings.
  Console::ConsoleLog run;
  run.AppendLine(Trace::PublicSitesHeading());
  run.AppendLine(Trace::PublicSiteLine("https://www.google.com", false));
  run.AppendLine(Trace::PublicSiteLine("https://www.wikipedia.org", true));
  run.AppendLine(Trace::PublicSitesOkText());
  run.AppendLine(Trace::PublicAddressBlock(info, network));
  run.AppendLine(Trace::RunHeader(1.0f, 4.0f));
  run.AppendLine(Trace::CycleBlock(3, 2));
  for (const auto& line : Trace::TargetOpening(1, 2, 30, "game1.korvane.net")) run.AppendLine(line);
  for (const auto& line :
       Trace::TargetHeader(info, network, true, "vm", "game1.korvane.net", "2024.03.05 14:07:33",
                           "Высокие ( Loss >= 1..4 % )", "0.1.0.141", false))
    run.AppendLine(line);
  for (const auto& line : Trace::ProblemSummary({"game1.korvane.net", "10.0.0.9"}))
    run.AppendLine(line);
  std::ofstream(out + "run-page.txt", std::ios::binary) << run.LogText();

  Console::ConsoleLog replies;
  // Two plain answers and one error answer whose body carries HTML tags and entities, so the
  // fuzzer starts from server text with markup in it.
  replies.AppendLine(Net::ReportReplyText(200, "email:1\r\ntelegram:1\r\n"));
  replies.AppendLine(Net::ReportReplyText(200, "email:0\r\ntelegram:1\r\n"));
  replies.AppendLine(Net::ReportReplyText(502, "<html><b>Bad gateway</b> &#x41; &amp;</html>\r\n"));
  for (const auto& line : Trace::MtrMissingLines("/opt/mtrkorvane/mtr/mtr"))
    replies.AppendLine(line);
  std::ofstream(out + "report-replies.txt", std::ios::binary) << replies.LogText();

  // Default-constructed records give the address block with nothing filled in; unlike the other
  // two seeds, this one is written directly, not through a console log.
  Net::PublicIPInfo none;
  std::ofstream(out + "no-address.txt", std::ios::binary)
      << Trace::PublicAddressBlock(none, Net::PublicCIDRInfo{}) << Trace::NoInternetText();
  return 0;
}
