/*
 * Posts a problem report and turns the report server's reply into console markup, then reads that
 * markup back to learn whether the server took the report. ReportReplyText picks one of three head
 * shapes from the status and the two channel lines, and ReportReplyAccepted recognises exactly
 * those shapes, so the two must change together. SendProblemReport optionally probes the address
 * first, posts the encoded fields and hands status and body to ReportReplyText; ReportTargetUrl
 * chooses the address.
 */
#include "net/ProblemReport.h"

#include <optional>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "net/Http.h"

namespace Net {

namespace {

// Both the writer and the reader of outcome texts use these marks, so their exact text matters.
const char* const kEmailOk = "   Email  : <span style=\"color:#67E667;\">OK</span>";
const char* const kEmailError = "   Email  : <span style=\"color:#FF0000;\">Error</span>";
const char* const kTelegramOk = " Telegram : <span style=\"color:#67E667;\">OK</span>";
const char* const kTelegramError = " Telegram : <span style=\"color:#FF0000;\">Error</span>";
const char* const kSentHead = "<span style=\"color:#269926;\">Отчёт отправлен</span>";
const char* const kNotSentHead = "<span style=\"color:#FF0000;\">Отчёт не отправлен</span>";

// A channel is delivered when the text after the first ":" of its line is exactly "1".
bool Delivered(const std::string& line) {
  // "email:1" counts as delivered; "email:0" or a line without a colon does not.
  return line.find(':') != std::string::npos && Base::TextAfter(line, ":") == "1";
}

std::string OutcomeText(int status, bool email, bool telegram) {
  const std::string code = std::to_string(status);
  const std::string channels = std::string(email ? kEmailOk : kEmailError) + "\r\n" +
                               (telegram ? kTelegramOk : kTelegramError) + "\r\n" + "\r\n";
  // Both channels delivered: "head (200)"; one delivered: the sent head with the code on its own
  // line; none: the not-sent head with the code on its own line.
  if (email && telegram) return std::string(kSentHead) + " (" + code + ")\r\n" + channels;
  if (email || telegram) return std::string(kSentHead) + "\r\n" + code + "\r\n" + channels;
  return std::string(kNotSentHead) + "\r\n" + code + "\r\n" + channels;
}

// The status at the start of text up to the end mark, when text holds one.
std::optional<int> StatusBefore(std::string_view text, std::string_view end) {
  const size_t at = text.find(end);
  // One to three characters must come before the mark: "200)\r\n" gives 200, while "2000\r\n", a
  // leading mark or no mark at all gives nothing.
  if (at == 0 || at > 3) return std::nullopt;
  int status = 0;
  for (char ch : text.substr(0, at)) {
    if (ch < '0' || ch > '9') return std::nullopt;
    status = status * 10 + (ch - '0');
  }
  return status;
}

}  // namespace

std::string ReportReplyText(int status, const std::string& body) {
  const std::vector<std::string> lines = Base::SplitLines(body);
  // A failed exchange arrives here as status 500 with an empty body, so it takes this branch.
  if (status < 100 || status > 299)
    return std::string(kNotSentHead) + "\r\n<span style=\"color:#FF0000;\">" +
           std::to_string(status) + "\r\n" + Base::JoinCrLf(lines) + "</span>\r\n\r\n";

  // The server answers with one line per channel: e-mail first, then Telegram.
  const bool twoLines = lines.size() == 2;
  // Any other line count marks both channels as failed, e.g. an empty 200 body.
  return OutcomeText(status, twoLines && Delivered(lines[0]), twoLines && Delivered(lines[1]));
}

bool ReportReplyAccepted(const std::string& outcome) {
  // The status stands in brackets on the head line, or alone on the line after it.
  const std::string_view text(outcome);
  std::optional<int> status;
  const std::string bracketed = std::string(kSentHead) + " (";
  const std::string sentLine = std::string(kSentHead) + "\r\n";
  const std::string notSentLine = std::string(kNotSentHead) + "\r\n";
  // rfind at position 0 tests for a prefix. An error reply puts a span before its code, so
  // StatusBefore finds no status there.
  if (text.rfind(bracketed, 0) == 0)
    status = StatusBefore(text.substr(bracketed.size()), ")\r\n");
  else if (text.rfind(sentLine, 0) == 0)
    status = StatusBefore(text.substr(sentLine.size()), "\r\n");
  else if (text.rfind(notSentLine, 0) == 0)
    status = StatusBefore(text.substr(notSentLine.size()), "\r\n");
  // A reply with status 1xx is written with the sent head but still counts as not accepted here.
  return status && *status >= 200 && *status <= 299;
}

std::string ReportTargetUrl(const std::string& chosen, const ServiceSettings& services) {
  if (!chosen.empty()) return chosen;
  // The default address always gets a trailing slash, even if it already ends in one.
  return services.DefaultReportURL + "/";
}

std::string SendProblemReport(const std::string& host, const std::string& text,
                              const std::string& url, bool probeFirst) {
  try {
    // Any reply to the HEAD, whatever its status, counts as reachable.
    if (probeFirst && !IsUrlReachable(url))
      return "<span style=\"color:#FF0000;\">Отчёт не отправлен.</span>\r\n"
             "Не доступен адрес: <span style=\"color:#FF0000;\">" +
             url + "</span>\r\n\r\n";

    // Both fields are percent-encoded, so an "&" or "=" in the text cannot split the form.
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
