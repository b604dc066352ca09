// The e-mail channel: one message per notice through the configured SMTP server.
#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <random>

#include "base/Text.h"
#include "server/notices/Channels.h"
#include "server/notices/CurlChannel.h"
#include "server/notices/SmtpMessage.h"

namespace Server {

namespace {

// Lets unique_ptr free the MIME tree with curl_mime_free on every return after curl_mime_init.
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Builds "<incident-ID.TIME.NONCE@DOMAIN>" from the incident id, the send time in seconds and a
// 64-bit nonce whose two halves come from two random_device draws, printed as 16 hex digits. A
// sender with no text after "@" falls back to a fixed domain, so the id stays well-formed.
std::string MessageId(const NoticeContent& notice, const std::string& from, std::time_t now) {
  std::random_device random;
  const unsigned long long nonce =
      (static_cast<unsigned long long>(random()) << 32) ^ static_cast<unsigned long long>(random());
  std::string domain = Base::TextAfter(from, "@");
  if (domain.empty()) domain = "mtrkorvane.invalid";
  return Base::Format("<incident-%lld.%lld.%016llx@%s>", static_cast<long long>(notice.IncidentId),
                      static_cast<long long>(now), nonce, domain.c_str());
}

}  // namespace

// Checks only that the values are present: a URL, a sender and at least one recipient. Their form
// is checked in SendEmail.
bool Configured(const SmtpSettings& smtp) {
  return !smtp.Url.empty() && !smtp.From.empty() && !smtp.To.empty();
}

// Settings faults return before any connection and are marked permanent, with words for the
// operator. A failed transfer is sorted by the SMTP reply below.
Delivery SendEmail(const SmtpSettings& smtp, const NoticeContent& notice,
                   std::chrono::milliseconds timeout) {
  const std::vector<std::string> secrets = {smtp.Password};
  // Settings the channel cannot use: nothing changes until the operator does.
  const auto unusable = [](const char* error, const char* words) {
    return Delivery{false, error, true, std::string("настройки почты: ") + words};
  };
  if (!Configured(smtp)) return unusable("e-mail: not configured", "канал не настроен");
  const std::string scheme = Channel::SchemeOf(smtp.Url);
  if (scheme != "smtp" && scheme != "smtps")
    return unusable("e-mail: the server address must start with smtp:// or smtps://",
                    "адрес сервера должен начинаться с smtp:// или smtps://");
  // The addresses go, wrapped in angle brackets, into the MAIL FROM and RCPT TO commands and, as
  // they are, into the From and To headers, so a bracket, blank or line break must be stopped
  // here.
  if (!Mail::IsPlainAddress(smtp.From))
    return unusable("e-mail: the sender address is not valid", "неверный адрес отправителя");
  for (const std::string& to : smtp.To)
    if (!Mail::IsPlainAddress(to))
      return unusable("e-mail: a recipient address is not valid", "неверный адрес получателя");

  char errorBuffer[CURL_ERROR_SIZE];
  Channel::Easy easy = Channel::NewEasy("smtp,smtps", timeout, errorBuffer);
  if (!easy) return {false, "e-mail: libcurl could not start"};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, smtp.Url.c_str());
  // A password never goes over the network in the clear: with a login, plain smtp://
  // to anything but this machine must be upgraded with STARTTLS.
  const bool requireTls =
      scheme == "smtps" || (!smtp.User.empty() && !Channel::IsLoopbackUrl(smtp.Url));
  curl_easy_setopt(h, CURLOPT_USE_SSL,
                   static_cast<long>(requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  if (!Channel::TrustExtraCa(h, smtp.CaFile))
    return unusable("e-mail: the CA file cannot be read", "не удалось прочитать файл сертификатов");
  if (!smtp.User.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, smtp.User.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, smtp.Password.c_str());
  }

  const std::string mailFrom = "<" + smtp.From + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.c_str());
  Channel::List recipients;
  for (const std::string& to : smtp.To) {
    // After the first item, curl_slist_append returns the head that recipients already holds.
    // release before reset keeps reset from freeing that same pointer.
    curl_slist* grown = curl_slist_append(recipients.get(), ("<" + to + ">").c_str());
    if (!grown) return {false, "e-mail: out of memory"};
    recipients.release();
    recipients.reset(grown);
  }
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());

  const std::time_t now = std::time(nullptr);
  // A long list of recipients is folded so that no header line passes 78 characters
  // where it can be helped.
  std::string toHeader;
  // Example: "To: " counts 4, and a 30-character address brings it to 34. A 40-character one fits
  // (34 + 2 + 40 = 76). A 10-character one would reach 88, so ",\r\n " starts a new line of length
  // 1 (its blank), and the address brings that line to 11.
  size_t lineLength = 4;  // "To: "
  for (const std::string& to : smtp.To) {
    if (!toHeader.empty()) {
      const bool fold = lineLength + 2 + to.size() > 78;
      toHeader += fold ? ",\r\n " : ", ";
      lineLength = fold ? 1 : lineLength + 2;
    }
    toHeader += to;
    lineLength += to.size();
  }
  // For SMTP with MIME, libcurl sends the CURLOPT_HTTPHEADER entries as the message headers. The
  // subject goes out as encoded words so that non-ASCII text survives.
  const std::vector<std::string> headerLines = {
      "Date: " + Mail::DateHeader(now),
      "From: " + smtp.From,
      "To: " + toHeader,
      "Subject: " + Mail::EncodedWords(NoticeSubject(notice)),
      "Message-ID: " + MessageId(notice, smtp.From, now),
      "Auto-Submitted: auto-generated",
  };
  Channel::List headers;
  for (const std::string& line : headerLines) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return {false, "e-mail: out of memory"};
    headers.release();
    headers.reset(grown);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // The MIME tree has to outlive curl_easy_perform. MimeDeleter frees it only when the function
  // returns.
  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(h));
  curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
  if (!part) return {false, "e-mail: out of memory"};
  const std::string body = NoticeBody(notice);
  curl_mime_data(part, body.data(), body.size());
  curl_mime_type(part, "text/plain; charset=UTF-8");
  // Quoted-printable keeps every line short whatever the report's lines are.
  curl_mime_encoder(part, "quoted-printable");
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());

  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return {true, {}};
  std::string error = Channel::ErrorText("e-mail", rc, errorBuffer, secrets);
  if (rc == CURLE_USE_SSL_FAILED && scheme == "smtp")
    error += " [the server offers no STARTTLS, and the password is not sent in the clear]";
  // reply stays 0 when no SMTP reply arrived, so only a real code is appended and classified.
  long reply = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply) == CURLE_OK && reply > 0)
    error += Base::Format(" [SMTP %ld]", reply);
  // Starts as retryable. A 5xx reply (e.g. 550) makes it permanent and a 4xx one (e.g. 421) keeps
  // it retryable. With neither, a failed STARTTLS or a refused login is permanent, since it would
  // repeat on every try.
  Delivery refused{false, error, false, Channel::RussianWords(rc)};
  // A 5xx reply is the server's final word on this message (no such mailbox, login
  // refused, message refused); a 4xx one asks to try again later.
  if (reply >= 500) {
    refused.Permanent = true;
    refused.Words = Base::Format("почтовый сервер отверг письмо (код %ld)", reply);
  } else if (reply >= 400) {
    refused.Words = Base::Format("почтовый сервер временно не принял письмо (код %ld)", reply);
  } else if (rc == CURLE_USE_SSL_FAILED || rc == CURLE_LOGIN_DENIED) {
    refused.Permanent = true;
  }
  return refused;
}

}  // namespace Server
