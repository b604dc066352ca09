#include "net/ProblemReport.h"

#include <vector>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "base/Text.h"
#include "net/Http.h"

namespace Net {

namespace {

const char* const kEmailOk = "   Email  : <span style=\"color:#67E667;\">OK</span>";
const char* const kEmailError = "   Email  : <span style=\"color:#FF0000;\">Error</span>";
const char* const kTelegramOk = " Telegram : <span style=\"color:#67E667;\">OK</span>";
const char* const kTelegramError = " Telegram : <span style=\"color:#FF0000;\">Error</span>";

// A channel is delivered when the text after the first ":" of its line is exactly "1".
bool Delivered(const std::string& line) {
  return line.find(':') != std::string::npos && Base::TextAfter(line, ":") == "1";
}

std::string OutcomeText(int status, bool email, bool telegram) {
  const std::string code = std::to_string(status);
  const std::string channels = std::string(email ? kEmailOk : kEmailError) + "\r\n" +
                               (telegram ? kTelegramOk : kTelegramError) + "\r\n" + "\r\n";
  if (email && telegram)
    return "<span style=\"color:#269926;\">Отчёт отправлен</span> (" + code + ")\r\n" + channels;
  if (email || telegram)
    return "<span style=\"color:#269926;\">Отчёт отправлен</span>\r\n" + code + "\r\n" + channels;
  return "<span style=\"color:#FF0000;\">Отчёт не отправлен</span>\r\n" + code + "\r\n" + channels;
}

}  // namespace

std::string ReportReplyText(int status, const std::string& body) {
  const std::vector<std::string> lines = Base::SplitLines(body);
  if (status < 100 || status > 299)
    return "<span style=\"color:#FF0000;\">Отчёт не отправлен</span>\r\n"
           "<span style=\"color:#FF0000;\">" +
           std::to_string(status) + "\r\n" + Base::JoinCrLf(lines) + "</span>\r\n\r\n";

  // The server answers with one line per channel: e-mail first, then Telegram.
  const bool twoLines = lines.size() == 2;
  return OutcomeText(status, twoLines && Delivered(lines[0]), twoLines && Delivered(lines[1]));
}

std::string ReportTargetUrl() {
  const std::string& chosen = App::RunOptions().ReportURL;
  if (!chosen.empty()) return chosen;
  return App::Services().DefaultReportURL + "/";
}

std::string SendProblemReport(const std::string& host, const std::string& text) {
  return SendProblemReport(host, text, ReportTargetUrl(), App::RunOptions().CheckPubHosts);
}

std::string SendProblemReport(const std::string& host, const std::string& text,
                              const std::string& url, bool probeFirst) {
  try {
    if (probeFirst && !IsUrlReachable(url))
      return "<span style=\"color:#FF0000;\">Отчёт не отправлен.</span>\r\n"
             "Не доступен адрес: <span style=\"color:#FF0000;\">" +
             url + "</span>\r\n\r\n";

    const HttpReply reply =
        HttpPostForm(url, "host=" + EncodeURLElement(host) + "&text=" + EncodeURLElement(text));
    return ReportReplyText(reply.Status, reply.Body);
  } catch (...) {
    // Only allocation can fail here; report it like an unanswered post.
    return "<span style=\"color:#FF0000;\">Отчёт не отправлен</span>\r\n"
           "<span style=\"color:#FF0000;\">500\r\n</span>\r\n\r\n";
  }
}

}  // namespace Net
