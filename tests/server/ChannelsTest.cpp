// The notice channels against real servers on loopback: an SMTP server (aiosmtpd,
// started from tests/server/smtp_sink.py) and a stand-in for the Telegram Bot API.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/notices/Channels.h"
#include "server/notices/CurlChannel.h"
#include "server/notices/NoticeText.h"
#include "server/store/Reporter.h"
#include "trace/ReportText.h"
#include "server/notices/SmtpMessage.h"
#include "server/SmtpSink.h"
#include "support/HttpServers.h"
#include "support/NetNs.h"
#include "support/Shell.h"
#include "support/TempDir.h"


namespace {

using namespace std::chrono_literals;
using Server::NoticeContent;
using Server::NoticeKind;
using ServerTest::kPython;
using ServerTest::SmtpSink;
using TestSupport::TempDir;

// The SMTP sinks log in with this password and the Bot API URL carries this token; the failure
// tests search every error text for them.
constexpr const char* kPassword = "S3cret-pass-7731";
constexpr const char* kToken = "123456:AAbbCC-dd_EEff";

// A report as the desktop program posts it: console markup, Cyrillic, CR LF, the
// destination marker as a character reference, and outside text that only looks like
// markup.
const std::string kReportText =
    "<span style=\"color:#67e667;\">Трассировка до game.example.net</span>\r\n"
    "<b>Внешний IP: 198.51.100.23</b>\r\n"
    "  1. 192.168.1.1          0.0%   10    1.1\r\n"
    "<span style=\"color:#ffffff;background:#990000;\">  5. 203.0.113.9         30.0%   10   "
    "45.2</span>\r\n"
    "  9. 192.0.2.77           0.0%   10   51.0 &#127937;\r\n"
    "Комментарий: <script>alert('x')</script> &amp; <i>курсив</i> A&B\r\n"
    "<span style=\"color:#FF0000;\">Проблема на узле 5</span>\r\n";

// A fully filled opened-incident notice that tests copy and then change one field at a time.
// LastSeen minus FirstSeen is 840 s, which the closing notice shows as "14 мин"; 5 of 7 reports
// reaching the target becomes "5 из 7".
NoticeContent SampleNotice() {
  NoticeContent n;
  n.Kind = NoticeKind::Opened;
  n.IncidentId = 42;
  n.Target = "game.example.net";
  n.SourceNetwork = "198.51.100.0/24";
  n.HopAddress = "203.0.113.9";
  n.HopNetwork = "203.0.113.0/24";
  n.Players = 3;
  n.Reports = 7;
  n.ReachReports = 5;
  n.FirstSeen = 1797366660;  // 2026-12-15 20:31:00 UTC
  n.LastSeen = 1797367500;   // 2026-12-15 20:45:00 UTC
  n.FirstReportText = kReportText;
  return n;
}

// A self-signed certificate for 127.0.0.1 (or the given address) and localhost, made
// by openssl.
class SelfSigned {
 public:
  // Runs openssl to write an EC P-256 key and a self-signed certificate, valid for two days, into
  // the object's own temp folder. The subjectAltName lists the address, so a client given this
  // certificate as its CA file accepts a server at that address. stderr is discarded, and Ok()
  // reports only whether openssl exited with 0.
  explicit SelfSigned(const std::string& address = "127.0.0.1") {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
        "/CN=" +
        address + " -addext subjectAltName=IP:" + address + ",DNS:localhost -keyout " +
        TestSupport::ShellQuote(Key()) + " -out " + TestSupport::ShellQuote(Cert()) +
        " 2>/dev/null";
    // m_dir is a member, so it is constructed before this body runs and the Key() and Cert() paths
    // already point into an existing folder.
    m_ok = TestSupport::RunShell(command).status == 0;
  }
  bool Ok() const { return m_ok; }
  std::string Cert() const { return (m_dir.Path() / "cert.pem").string(); }
  std::string Key() const { return (m_dir.Path() / "key.pem").string(); }

 private:
  TempDir m_dir;
  bool m_ok = false;
};

// Concatenates piece times times; zero or a negative count gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Removes every CR so that CR LF and LF texts compare equal; for example "a\r\nb" becomes "a\nb".
std::string WithoutCr(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// ---------------------------------------------------------------- notice text

TEST(NoticeText, CleanTextKeepsCharactersAndDropsControls) {
  // Each line break (CR LF, lone CR or LF) becomes LF, or a space when singleLine is set; a tab
  // becomes a space; C0 and C1 controls and DEL are dropped; each byte that cannot be part of
  // valid UTF-8 becomes one replacement character, as in the overlong and surrogate cases. The
  // explicit length 10 keeps the embedded NUL in the fifth input.
  struct Case {
    std::string in;
    bool singleLine;
    std::string want;
  } cases[] = {
      {"Привет, мир", false, "Привет, мир"},
      {"a\r\nb\rc\nd", false, "a\nb\nc\nd"},
      {"a\r\nb\rc\nd", true, "a b c d"},
      {"a\tb", false, "a b"},
      {std::string("a\0b\x1b[31mc\x7f", 10), false, "ab[31mc"},
      {"a\xc2\x85"
       "b",
       false, "ab"},  // C1 control (NEL)
      {"a\xff\xfe"
       "b",
       false,
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},                                                            // not UTF-8
      {"\xd0", false, "\xEF\xBF\xBD"},                                  // cut character
      {"\xc0\xaf", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xed\xa0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"🏁", false, "🏁"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Server::Notice::CleanText(c.in, c.singleLine), c.want) << c.in;
}

// Only the console's span and b tags go, the character reference becomes its character, and every
// CR is removed; script tags, "&amp;" and other outside text stay as literal characters.
TEST(NoticeText, PlainReportTextRemovesConsoleMarkupOnly) {
  const std::string plain = Server::Notice::PlainReportText(kReportText);
  EXPECT_EQ(plain.find("<span"), std::string::npos);
  EXPECT_EQ(plain.find("</span>"), std::string::npos);
  EXPECT_EQ(plain.find("<b>"), std::string::npos);
  EXPECT_NE(plain.find("Трассировка до game.example.net\n"), std::string::npos);
  EXPECT_NE(plain.find("  5. 203.0.113.9         30.0%"), std::string::npos);
  EXPECT_NE(plain.find("51.0 🏁\n"), std::string::npos);
  // What is not the console's markup is the text it is.
  EXPECT_NE(plain.find("<script>alert('x')</script> &amp; <i>курсив</i> A&B"), std::string::npos);
  EXPECT_EQ(plain.find('\r'), std::string::npos);
  // "<br>" is a line break; a reference to a control character does not smuggle one in.
  EXPECT_EQ(Server::Notice::PlainReportText("a<BR>b&#27;c&#10;d"), "a\nbc\nd\n");
}

// Each kind adds its own subject and opening sentence, and a Summary also carries the HeldBack
// count; the block of facts with CR LF endings and UTC times to the minute is shared by all kinds.
// The sample leaves LossStopsAtHop false and DashboardUrl empty, so the warning and the
// support-page line must be absent.
TEST(NoticeText, SubjectAndBodySayWhatHappened) {
  struct Case {
    NoticeKind kind;
    int64_t heldBack;
    std::string subjectPart;
    std::string bodyPart;
  } cases[] = {
      {NoticeKind::Opened, 0,
       "Инцидент #42: потери до game.example.net у игроков сети 198.51.100.0/24, начинаются на "
       "203.0.113.9",
       "Новый инцидент #42: потери доходят до цели."},
      {NoticeKind::Milestone, 0, "уже 3 игроков", "число игроков с этой проблемой достигло 3"},
      {NoticeKind::Summary, 17, "задержано уведомлений: 17",
       "лимит уведомлений этого канала за час"},
  };
  for (const Case& c : cases) {
    NoticeContent n = SampleNotice();
    n.Kind = c.kind;
    n.HeldBack = c.heldBack;
    const std::string subject = Server::NoticeSubject(n);
    const std::string body = Server::NoticeBody(n);
    EXPECT_NE(subject.find(c.subjectPart), std::string::npos) << subject;
    EXPECT_NE(body.find(c.bodyPart), std::string::npos) << body;
    for (const char* fact :
         {"Цель: game.example.net\r\n", "Сеть игроков: 198.51.100.0/24\r\n",
          "Узел, с которого начинаются потери: 203.0.113.9 (сеть 203.0.113.0/24)\r\n",
          "Игроков: 3, отчётов: 7 (потери доходят до цели: 5 из 7)\r\n",
          "Первый отчёт: 2026-12-15 20:31 UTC\r\n", "Последний отчёт: 2026-12-15 20:45 UTC\r\n",
          "Текст первого отчёта с потерями до цели"})
      EXPECT_NE(body.find(fact), std::string::npos) << fact;
    EXPECT_EQ(body.find("ограничивает ответы"), std::string::npos);
    EXPECT_EQ(body.find("странице поддержки: "), std::string::npos);
  }
}

// Resolved chooses between the "ended after 30 minutes without reports" wording and "resolved"
// with the assignee. The duration is LastSeen minus FirstSeen, 840 s, shown as 14 minutes; the
// report is not quoted again, so the Telegram text has no pre block.
TEST(NoticeText, TheClosingNoticeSaysHowLongHowManyAndWhoEndedIt) {
  struct Case {
    bool resolved;
    std::string subjectPart;
    std::string bodyPart;
  } cases[] = {
      {false, "Инцидент #42 закончился: game.example.net, сеть 198.51.100.0/24, 14 мин",
       "Инцидент #42 закончился: 30 минут без новых отчётов."},
      {true, "Инцидент #42 решён: game.example.net", "Инцидент #42 отмечен как решённый (anna)."},
  };
  for (const Case& c : cases) {
    NoticeContent n = SampleNotice();
    n.Kind = NoticeKind::Closed;
    n.Resolved = c.resolved;
    n.Assignee = "anna";
    const std::string body = Server::NoticeBody(n);
    EXPECT_NE(Server::NoticeSubject(n).find(c.subjectPart), std::string::npos)
        << Server::NoticeSubject(n);
    EXPECT_NE(body.find(c.bodyPart), std::string::npos) << body;
    EXPECT_NE(body.find("Длительность: 14 мин\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Игроков: 3, отчётов: 7"), std::string::npos);
    // The report was quoted when the incident opened.
    EXPECT_EQ(body.find("Трассировка до"), std::string::npos);
    EXPECT_EQ(Server::Notice::TelegramText(n).find("<pre>"), std::string::npos);
  }
}

TEST(NoticeText, TheQuotedReportHidesThePlayersAddressAndName) {
  NoticeContent n = SampleNotice();
  n.FirstReportText =
      "Публичный IP источника : 198.51.100.23\r\n"
      "Имя источника          : anna-pc\r\n"
      "  1. 198.51.100.23   0.0%\r\n"
      "  2. 198.51.100.230  0.0%\r\n"  // another address that merely starts alike
      "  3. anna-pc.lan     0.0%\r\n";
  n.FirstReportSender = "198.51.100.23";
  n.FirstReportPublicIP = "198.51.100.23";
  n.FirstReportSourceName = "anna-pc";
  for (const std::string& text :
       {Server::NoticeBody(n), WithoutCr(Server::Notice::TelegramText(n))}) {
    EXPECT_EQ(text.find("198.51.100.23\r"), std::string::npos);
    EXPECT_EQ(text.find("198.51.100.23 "), std::string::npos);
    EXPECT_NE(text.find("Публичный IP источника : 198.51.100.x"), std::string::npos) << text;
    EXPECT_NE(text.find("Имя источника          : скрыто"), std::string::npos) << text;
    EXPECT_NE(text.find("1. 198.51.100.x"), std::string::npos);
    EXPECT_NE(text.find("2. 198.51.100.230"), std::string::npos);
    EXPECT_NE(text.find("3. anna-pc.lan"), std::string::npos);  // a longer name is not his
  }
  // An IPv6 address is hidden entirely rather than partly masked.
  EXPECT_EQ(Server::HiddenAddress("2001:db8::1"), "скрыто");
}

TEST(NoticeText, TheTargetsLossComesFromTheTargetsRowOfTheReport) {
  NoticeContent n = SampleNotice();
  const size_t w = 12;
  // The report is built with the Trace table helpers, so its layout matches the desktop report.
  // The expected "30.0%" is the loss the third row was built with, not the larger 40 of the second
  // row.
  n.FirstReportText = std::string(Trace::HeaderLabel::Target) + "game.example.net\r\n" +
                      Trace::HopTableHeading(w) + "\r\n" +
                      Trace::HopTableRow(1, Trace::HopTableCells("192.168.1.1", 0, 10, w), false) +
                      "\r\n" +
                      Trace::HopTableRow(2, Trace::HopTableCells("203.0.113.9", 40, 10, w), true) +
                      "\r\n" +
                      Trace::HopTableRow(3, Trace::HopTableCells("192.0.2.77", 30, 10, w), true) +
                      "\r\n";
  const std::string body = Server::NoticeBody(n);
  EXPECT_NE(body.find("Цель: game.example.net, потери на цели 30.0%\r\n"), std::string::npos)
      << body;
}

TEST(NoticeText, RateLimitingHopAndDashboardAreShown) {
  // LossStopsAtHop adds the rate-limiting warning to both subject and body, DashboardUrl adds the
  // support-page line, and empty hop fields print as "не определён".
  NoticeContent n = SampleNotice();
  n.LossStopsAtHop = true;
  n.DashboardUrl = "https://support.example.net/incidents/42";
  n.HopAddress.clear();
  n.HopNetwork.clear();
  const std::string body = Server::NoticeBody(n);
  EXPECT_NE(Server::NoticeSubject(n).find("узел ограничивает ответы"), std::string::npos);
  EXPECT_NE(body.find("ВНИМАНИЕ: Потери не доходят до цели: вероятно, узел ограничивает ответы, а "
                      "не теряет трафик."),
            std::string::npos);
  EXPECT_NE(body.find("Инцидент на странице поддержки: https://support.example.net/incidents/42\r\n"),
            std::string::npos);
  EXPECT_NE(body.find("Узел, с которого начинаются потери: не определён\r\n"), std::string::npos);
}

TEST(NoticeText, OutsideFieldsStayOnOneLine) {
  NoticeContent n = SampleNotice();
  // The subject must contain no CR or LF at all. In the body each line break becomes one space, so
  // "\r\n\r\n" becomes the two spaces before "forged".
  n.Target = "evil.example\r\nBcc: victim@example.org\r\n\r\nforged";
  const std::string subject = Server::NoticeSubject(n);
  EXPECT_EQ(subject.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(Server::NoticeBody(n).find("Цель: evil.example Bcc: victim@example.org  forged\r\n"),
            std::string::npos);
}

TEST(NoticeText, LongReportIsCutOnACharacterWithANote) {
  NoticeContent n = SampleNotice();
  n.FirstReportText.clear();
  // 2000 lines of about 40 bytes each go well past kMaxReportBytes. The body must stay under that
  // limit plus 4000 bytes for everything else, carry the cut note, and remain valid UTF-8:
  // CleanText changes nothing except dropping CR, so no character was cut in half.
  for (int i = 0; i < 2000; ++i)
    n.FirstReportText += "строка отчёта номер " + std::to_string(i) + "\r\n";
  const std::string body = Server::NoticeBody(n);
  EXPECT_LT(body.size(), Server::Notice::kMaxReportBytes + 4000);
  EXPECT_NE(body.find("[… текст отчёта сокращён: показано "), std::string::npos);
  EXPECT_EQ(Server::Notice::CleanText(body, false), WithoutCr(body)) << "not valid UTF-8";
}

TEST(NoticeText, TelegramTextFitsTheLimitAndEscapesOutsideText) {
  NoticeContent n = SampleNotice();
  const std::string text = Server::Notice::TelegramText(n);
  // The text starts with a bold tag. Outside text is HTML-escaped, so an "&amp;" already in the
  // report becomes "&amp;amp;". The console's span tags are removed before escaping, so neither
  // the raw nor the escaped form appears.
  EXPECT_EQ(text.rfind("<b>", 0), 0u);
  EXPECT_NE(text.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp;amp; "
                      "&lt;i&gt;курсив&lt;/i&gt; A&amp;B"),
            std::string::npos);
  EXPECT_EQ(text.find("<span"), std::string::npos);
  EXPECT_EQ(text.find("&lt;span"), std::string::npos);

  // 30000 two-byte letters plus 30000 'x' go far past Telegram's length limit.
  n.FirstReportText = Repeat("ж", 30000) + "\r\n" + std::string(30000, 'x');
  const std::string cut = Server::Notice::TelegramText(n);
  // What Telegram counts: the text once its tags and three entities are read.
  std::string visible;
  // Rebuilds what Telegram counts: tags are skipped, and "&lt;", "&gt;" and "&amp;" each count as
  // one character. That length in UTF-16 units must be at most 4096 and more than 3000, so the cut
  // still uses most of the room.
  for (size_t i = 0; i < cut.size();) {
    if (cut[i] == '<') {
      i = cut.find('>', i) + 1;
    } else if (cut.compare(i, 4, "&lt;") == 0 || cut.compare(i, 4, "&gt;") == 0) {
      visible += '<', i += 4;
    } else if (cut.compare(i, 5, "&amp;") == 0) {
      visible += '&', i += 5;
    } else {
      visible += cut[i++];
    }
  }
  EXPECT_LE(Server::Notice::Utf16Length(visible), 4096u);
  EXPECT_GT(Server::Notice::Utf16Length(visible), 3000u);
  EXPECT_NE(cut.find("[… сокращено: полный текст в письме и на сервере]</pre>"), std::string::npos);
}

// ---------------------------------------------------------------- e-mail

TEST(SendEmail, AddressesThatCannotAlterTheMessage) {
  // The accepted cases are bare local@domain; each rejected case lacks a side, has a second "@",
  // or carries CR LF, angle brackets, a comma or quotes that could add a header or another
  // recipient.
  struct Case {
    std::string address;
    bool plain;
  } cases[] = {
      {"noc@example.net", true},
      {"first.last+tag@mail.example.net", true},
      {"", false},
      {"noc", false},
      {"@example.net", false},
      {"noc@", false},
      {"a@b@example.net", false},
      {"noc@example.net\r\nBcc: x@example.org", false},
      {"Noc <noc@example.net>", false},
      {"noc@example.net,x@example.org", false},
      {"\"noc\"@example.net", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Server::Mail::IsPlainAddress(c.address), c.plain) << c.address;
}

TEST(SendEmail, LoopbackHostsAreKnown) {
  struct Case {
    std::string url;
    bool loopback;
  } cases[] = {
      {"smtp://127.0.0.1:2525", true},    {"smtp://127.9.8.7", true},
      {"http://localhost:8081/", true},   {"http://[::1]:8081", true},
      {"smtp://mail.example.net", false}, {"smtp://127.0.0.1.example.net", false},
      {"smtp://10.0.0.1", false},         {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Server::Channel::IsLoopbackUrl(c.url), c.loopback) << c.url;
}

// Settings aimed at the sink with the given scheme, one sender and two recipients.
Server::SmtpSettings SmtpTo(const SmtpSink& sink, const std::string& scheme = "smtp") {
  Server::SmtpSettings s;
  s.Url = sink.Url(scheme);
  s.From = "mtrkorvane@support.example.net";
  s.To = {"noc@example.net", "duty@example.net"};
  return s;
}

// A 3000-dash line is longer than the 998 bytes a mail line may have. Quoted-printable must keep
// every line within 998 while the decoded body still equals NoticeBody once CR is ignored.
TEST(SendEmail, DeliversAProperMessage) {
  SmtpSink sink;
  ASSERT_GT(sink.Port(), 0) << "aiosmtpd did not start";
  NoticeContent n = SampleNotice();
  n.FirstReportText += std::string(3000, '-') + "\r\n";  // a line longer than mail allows
  const Server::Delivery d = Server::SendEmail(SmtpTo(sink), n, 10s);
  ASSERT_TRUE(d.Accepted) << d.Error;
  EXPECT_EQ(d.Error, "");

  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const nlohmann::json& m = messages[0];
  EXPECT_EQ(m["mail_from"], "mtrkorvane@support.example.net");
  EXPECT_EQ(m["rcpt_tos"], nlohmann::json({"noc@example.net", "duty@example.net"}));
  EXPECT_EQ(m["defects"], nlohmann::json::array());
  EXPECT_EQ(m["subject"], Server::NoticeSubject(n));
  EXPECT_EQ(m["body_type"], "text/plain");
  EXPECT_EQ(m["body_charset"], "utf-8");
  EXPECT_EQ(m["body_encoding"], "quoted-printable");
  EXPECT_LE(m["longest_line"].get<int>(), 998);
  const nlohmann::json& h = m["headers"];
  for (const char* name : {"Date", "From", "To", "Subject", "Message-ID"})
    EXPECT_TRUE(h.contains(name)) << name;
  EXPECT_EQ(h["From"], "mtrkorvane@support.example.net");
  EXPECT_EQ(h["To"], "noc@example.net, duty@example.net");
  // The Message-ID begins with the incident number, here "<incident-42.".
  EXPECT_EQ(h["Message-ID"].get<std::string>().find("<incident-42."), 0u);

  const std::string body = m["body"];
  EXPECT_EQ(WithoutCr(body), WithoutCr(Server::NoticeBody(n)));
  EXPECT_NE(body.find("Трассировка до game.example.net"), std::string::npos);
  EXPECT_NE(body.find("<script>alert('x')</script>"), std::string::npos);
  EXPECT_EQ(body.find("<span"), std::string::npos);
  EXPECT_EQ(body.find("&#127937;"), std::string::npos);
  EXPECT_NE(body.find("🏁"), std::string::npos);
}

// Thirty recipients make the To header too long for one line, so it must be folded. Each physical
// line must be at most 78 bytes, and once unfolded the header must equal the comma-joined list.
TEST(SendEmail, ManyRecipientsAreFoldedAndAllReached) {
  SmtpSink sink;
  ASSERT_GT(sink.Port(), 0);
  Server::SmtpSettings s = SmtpTo(sink);
  s.To.clear();
  for (int i = 0; i < 30; ++i) s.To.push_back("duty-officer-" + std::to_string(i) + "@example.net");
  const Server::Delivery d = Server::SendEmail(s, SampleNotice(), 10s);
  ASSERT_TRUE(d.Accepted) << d.Error;
  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["rcpt_tos"].size(), 30u);
  EXPECT_EQ(messages[0]["defects"], nlohmann::json::array());
  // The header as sent: "To:" and its continuation lines.
  const std::string head = messages[0]["raw_head"];
  std::vector<std::string> toLines;
  size_t at = head.find("\r\nTo: ");
  ASSERT_NE(at, std::string::npos);
  // Skipping the CR LF puts at on "To: ". The loop stops at the first line that does not begin
  // with a space, which is where the next header starts.
  for (at += 2;;) {
    const size_t end = head.find("\r\n", at);
    toLines.push_back(head.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos || head.compare(end + 2, 1, " ") != 0) break;
    at = end + 2;
  }
  EXPECT_GT(toLines.size(), 1u);
  for (const std::string& line : toLines) EXPECT_LE(line.size(), 78u) << line;
  std::string joined;
  for (const std::string& to : s.To) joined += (joined.empty() ? "" : ", ") + to;
  EXPECT_EQ(messages[0]["headers"]["To"], joined);
}

TEST(SendEmail, LongCyrillicSubjectDecodesWhole) {
  SmtpSink sink;
  ASSERT_GT(sink.Port(), 0);
  NoticeContent n = SampleNotice();
  // A long Cyrillic target forces the subject into several encoded words. The sink decoding it
  // back to NoticeSubject with no defects shows that no character was split between words.
  n.Target = "сервер-игры-с-очень-длинным-именем-" + Repeat("ы", 100) + ".пример.рф";
  ASSERT_TRUE(Server::SendEmail(SmtpTo(sink), n, 10s).Accepted);
  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["subject"], Server::NoticeSubject(n));
  EXPECT_EQ(messages[0]["defects"], nlohmann::json::array());
}

TEST(SendEmail, LogsInWithTheUserAndPassword) {
  // The sink only accepts this login. The wrong password contains the right one as its suffix, so
  // the error text must still not contain it, and the message count must stay at 1.
  SmtpSink sink({"--login", std::string("notices:") + kPassword});
  ASSERT_GT(sink.Port(), 0);
  Server::SmtpSettings s = SmtpTo(sink);
  s.User = "notices";
  s.Password = kPassword;
  const Server::Delivery d = Server::SendEmail(s, SampleNotice(), 10s);
  ASSERT_TRUE(d.Accepted) << d.Error;
  const auto messages = sink.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0]["authenticated"].get<bool>());
  EXPECT_EQ(messages[0]["login"], "notices");

  s.Password = "wrong-" + std::string(kPassword);
  const Server::Delivery refused = Server::SendEmail(s, SampleNotice(), 10s);
  EXPECT_FALSE(refused.Accepted);
  EXPECT_EQ(refused.Error.find(kPassword), std::string::npos) << refused.Error;
  EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST(SendEmail, UsesTls) {
  SelfSigned cert;
  ASSERT_TRUE(cert.Ok()) << "openssl could not make a certificate";
  // smtps uses TLS from the first byte; smtp with the starttls sink upgrades the connection. In
  // both modes the self-signed certificate is refused until CaFile names it, and nothing is
  // delivered before that.
  struct Case {
    const char* mode;
    const char* scheme;
  } cases[] = {{"implicit", "smtps"}, {"starttls", "smtp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SmtpSink sink({"--tls", c.mode, "--cert", cert.Cert(), "--key", cert.Key(), "--login",
                   std::string("notices:") + kPassword});
    ASSERT_GT(sink.Port(), 0);
    Server::SmtpSettings s = SmtpTo(sink, c.scheme);
    s.User = "notices";
    s.Password = kPassword;

    // Not trusted without the CA file: nothing is sent.
    const Server::Delivery untrusted = Server::SendEmail(s, SampleNotice(), 10s);
    EXPECT_FALSE(untrusted.Accepted);
    EXPECT_EQ(untrusted.Error.find(kPassword), std::string::npos);
    EXPECT_EQ(sink.Messages().size(), 0u);

    s.CaFile = cert.Cert();
    const Server::Delivery d = Server::SendEmail(s, SampleNotice(), 10s);
    ASSERT_TRUE(d.Accepted) << d.Error;
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0]["tls"].get<bool>());
    EXPECT_TRUE(messages[0]["authenticated"].get<bool>());
  }
}

// A delivery tried on a thread that has entered the namespace: its connections start there.
template <class Send>
Server::Delivery DeliverFrom(const std::string& netns, Send send) {
  // setns changes the network namespace of the calling thread only, so the send runs on a new
  // thread, its sockets start in netns, and the test thread stays where it was. d keeps the "could
  // not enter" result if open or setns fails. The lambda writes d by reference, so the thread is
  // joined before d is returned.
  Server::Delivery d{false, "could not enter the namespace"};
  std::thread sender([&] {
    const int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered) d = send();
  });
  sender.join();
  return d;
}

Server::Delivery SendEmailFrom(const std::string& netns, const Server::SmtpSettings& s) {
  return DeliverFrom(netns, [&] { return Server::SendEmail(s, SampleNotice(), 10s); });
}

// With one router the client and the target are in separate namespaces, and the target address is
// not loopback, so the channel treats the server as across the network. A sink without STARTTLS
// must get no password, with an error naming STARTTLS; the upgrading sink receives the login over
// TLS.
TEST(SendEmail, PasswordCrossesTheNetworkOnlyUnderTls) {
  std::string why;
  if (!TestSupport::NetNsAvailable(&why))
    GTEST_SKIP() << "NOT RUN: SMTP across namespaces: " << why;
  TestSupport::NetNsLayout layout;
  layout.Routers = 1;
  TestSupport::NetNs net(layout);
  ASSERT_TRUE(net.Ok()) << net.Error();
  const std::string host = net.TargetAddress();
  SelfSigned cert(host);
  ASSERT_TRUE(cert.Ok());
  const std::string login = std::string("notices:") + kPassword;

  // A server across the network that offers no STARTTLS gets no password.
  SmtpSink plain({"--login", login}, net.Target());
  ASSERT_GT(plain.Port(), 0);
  Server::SmtpSettings s;
  s.Url = plain.Url("smtp", host);
  s.From = "mtrkorvane@support.example.net";
  s.To = {"noc@example.net"};
  s.User = "notices";
  s.Password = kPassword;
  const Server::Delivery refused = SendEmailFrom(net.Client(), s);
  EXPECT_FALSE(refused.Accepted);
  EXPECT_NE(refused.Error.find("STARTTLS"), std::string::npos) << refused.Error;
  EXPECT_EQ(plain.Messages().size(), 0u);

  // One that offers it gets the login after the upgrade.
  SmtpSink upgrading(
      {"--login", login, "--tls", "starttls", "--cert", cert.Cert(), "--key", cert.Key()},
      net.Target());
  ASSERT_GT(upgrading.Port(), 0);
  s.Url = upgrading.Url("smtp", host);
  s.User = "notices";
  s.Password = kPassword;
  s.CaFile = cert.Cert();
  const Server::Delivery d = SendEmailFrom(net.Client(), s);
  ASSERT_TRUE(d.Accepted) << d.Error;
  const auto messages = upgrading.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0]["tls"].get<bool>());
  EXPECT_TRUE(messages[0]["authenticated"].get<bool>());
}

TEST(SendEmail, FailuresAreNotAccepted) {
  SmtpSink sink({"--login", std::string("notices:") + kPassword});
  ASSERT_GT(sink.Port(), 0);
  SmtpSink otherLogin({"--login", "notices:another-password"});
  ASSERT_GT(otherLogin.Port(), 0);
  // Four failing servers: a port that refuses connections, one that accepts and never answers, one
  // that sends nothing and hangs up, and sinks whose login or recipients are rejected.
  TestSupport::RefusedPort refused;
  TestSupport::BlackHoleServer stalled;
  TestSupport::CannedServer closes("");  // greets with nothing and hangs up

  // Permanent: the server's own final word (5xx) or settings the channel cannot use;
  // the rest may pass on a later try. Words: what the outbox page says in Russian.
  struct Case {
    std::string name;
    std::string url;
    std::vector<std::string> to;
    bool permanent;
    std::string words;
  } cases[] = {
      {"refused", "smtp://127.0.0.1:" + std::to_string(refused.Port()), {"noc@example.net"},
       false, "сервер не принимает соединение"},
      {"stalls", "smtp://127.0.0.1:" + std::to_string(stalled.Port()), {"noc@example.net"},
       false, "сервер не ответил вовремя"},
      {"hangs up", "smtp://127.0.0.1:" + std::to_string(closes.Port()), {"noc@example.net"},
       false, "сервер"},
      {"550 recipient", sink.Url(), {"reject-me@example.net"}, true,
       "почтовый сервер отверг письмо (код 550)"},
      {"one recipient of two refused", sink.Url(), {"noc@example.net", "reject@example.net"},
       true, "(код 550)"},
      {"login refused", otherLogin.Url(), {"noc@example.net"}, true, "(код 535)"},
      {"not smtp", "http://127.0.0.1:" + std::to_string(sink.Port()), {"noc@example.net"}, true,
       "smtp://"},
      {"bad recipient", sink.Url(), {"noc@example.net>\r\nRCPT TO:<x@example.net"}, true,
       "неверный адрес получателя"},
  };
  for (const Case& c : cases) {
    Server::SmtpSettings s;
    s.Url = c.url;
    s.From = "mtrkorvane@support.example.net";
    s.To = c.to;
    s.User = "notices";
    s.Password = kPassword;
    // The 1500 ms limit keeps the stalled case short; every error must leave out the password.
    const Server::Delivery d = Server::SendEmail(s, SampleNotice(), 1500ms);
    EXPECT_FALSE(d.Accepted) << c.name;
    EXPECT_FALSE(d.Error.empty()) << c.name;
    EXPECT_EQ(d.Error.find(kPassword), std::string::npos) << c.name << ": " << d.Error;
    EXPECT_EQ(d.Permanent, c.permanent) << c.name << ": " << d.Error;
    EXPECT_NE(d.Words.find(c.words), std::string::npos) << c.name << ": " << d.Words;
  }
  // The sink ends with no message at all, so even one refused recipient out of two meant nothing
  // was sent.
  EXPECT_EQ(sink.Messages().size(), 0u);
}

TEST(SendEmail, NotConfiguredIsNotAccepted) {
  // Configured needs the URL, the sender and at least one recipient; with only the first two set
  // it is still false.
  Server::SmtpSettings s;
  EXPECT_FALSE(Server::Configured(s));
  EXPECT_FALSE(Server::SendEmail(s, SampleNotice(), 1s).Accepted);
  s.Url = "smtp://127.0.0.1:25";
  s.From = "a@example.net";
  EXPECT_FALSE(Server::Configured(s));
  s.To = {"b@example.net"};
  EXPECT_TRUE(Server::Configured(s));
}

// ---------------------------------------------------------------- Telegram

// A stand-in for the Bot API: answers sendMessage with the given status and body.
TestSupport::HttpServer BotApi(int status, std::string reply) {
  // A server answering every POST to /bot<anything>/sendMessage with the given status and body,
  // whatever token is in the path.
  return TestSupport::HttpServer([status, reply](httplib::Server& s) {
    s.Post(R"(/bot[^/]+/sendMessage)",
           [status, reply](const httplib::Request&, httplib::Response& res) {
             res.status = status;
             res.set_content(reply, "application/json");
           });
  });
}

// Settings that point at apiUrl with the test token and a chat id.
Server::TelegramSettings TelegramTo(const std::string& apiUrl) {
  Server::TelegramSettings t;
  t.ApiUrl = apiUrl;
  t.Token = kToken;
  t.ChatId = "-1001234567890";
  return t;
}

TEST(SendTelegram, PostsSendMessageWithEscapedText) {
  TestSupport::HttpServer api([](httplib::Server& s) {
    s.Post(R"(/bot[^/]+/sendMessage)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true,"result":{"message_id":17}})", "application/json");
    });
  });
  const NoticeContent n = SampleNotice();
  // The base URL ends with a slash here, and the path check below expects exactly
  // "/bot<token>/sendMessage".
  const Server::Delivery d = Server::SendTelegram(TelegramTo(api.Url("") + "/"), n, 10s);
  ASSERT_TRUE(d.Accepted) << d.Error;

  ASSERT_EQ(api.RequestCount(), 1u);
  const TestSupport::RecordedRequest r = api.LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, std::string("/bot") + kToken + "/sendMessage");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  const nlohmann::json body = nlohmann::json::parse(r.body);
  EXPECT_EQ(body["chat_id"], "-1001234567890");
  EXPECT_EQ(body["parse_mode"], "HTML");
  EXPECT_EQ(body["disable_web_page_preview"], true);
  const std::string text = body["text"];
  EXPECT_EQ(text, Server::Notice::TelegramText(n));
  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_EQ(text.find("<span"), std::string::npos);
  EXPECT_NE(text.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(text.find("Цель: game.example.net"), std::string::npos);
  // The only tags are the message's own.
  for (size_t pos = text.find('<'); pos != std::string::npos; pos = text.find('<', pos + 1)) {
    const std::string tag = text.substr(pos, text.find('>', pos) - pos + 1);
    EXPECT_TRUE(tag == "<b>" || tag == "</b>" || tag == "<pre>" || tag == "</pre>") << tag;
  }
}

TEST(SendTelegram, FailuresAreNotAcceptedAndKeepTheTokenOut) {
  // The Bot API's own description may repeat what it was given; it is shown redacted.
  auto failing =
      BotApi(400, std::string(R"({"ok":false,"error_code":400,"description":"Bad Request: )") +
                      "chat not found for bot" + kToken + R"("})");
  auto serverError = BotApi(500, "<html>Internal error</html>");
  auto notJson = BotApi(200, "ok");
  auto okAsText = BotApi(200, R"({"ok":"true"})");
  auto okWithError = BotApi(502, R"({"ok":true})");
  auto forbidden =
      BotApi(403, R"({"ok":false,"error_code":403,"description":"Forbidden: bot was kicked"})");
  auto badToken = BotApi(401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})");
  auto noBot = BotApi(404, R"({"ok":false,"error_code":404,"description":"Not Found"})");
  auto busy = BotApi(429, R"({"ok":false,"error_code":429,"description":"Too Many Requests"})");
  TestSupport::RefusedPort refused;
  TestSupport::BlackHoleServer stalled;

  // Permanent: the Bot API refused this message to this chat with this token, which a
  // try within the minute would not change; 429, 5xx and lost connections may pass.
  struct Case {
    std::string name;
    std::string url;
    bool permanent;
    std::string words;
  } cases[] = {
      {"ok:false", failing.Url(""), true, "Telegram отверг сообщение (400"},
      {"403", forbidden.Url(""), true, "бот не может писать в этот чат (403"},
      {"401", badToken.Url(""), true, "токен бота (401)"},
      {"404", noBot.Url(""), true, "(404"},
      {"429", busy.Url(""), false, "Telegram просит подождать (429"},
      {"500", serverError.Url(""), false, "Telegram временно недоступен (500)"},
      {"not JSON", notJson.Url(""), false, "не подтвердил отправку (HTTP 200)"},
      {"ok not a boolean", okAsText.Url(""), false, "HTTP 200"},
      {"ok with status 502", okWithError.Url(""), false, "(502)"},
      {"refused", refused.Url(""), false, "сервер не принимает соединение"},
      {"stalls", stalled.Url(""), false, "сервер не ответил вовремя"},
  };
  // The 1500 ms limit keeps the stalled case short. 429, 5xx, replies that do not confirm and lost
  // connections are not permanent; the other refusals are.
  for (const Case& c : cases) {
    const Server::Delivery d = Server::SendTelegram(TelegramTo(c.url), SampleNotice(), 1500ms);
    EXPECT_FALSE(d.Accepted) << c.name;
    EXPECT_FALSE(d.Error.empty()) << c.name;
    EXPECT_EQ(d.Error.find(kToken), std::string::npos) << c.name << ": " << d.Error;
    // The numeric prefix of the token alone must not appear either.
    EXPECT_EQ(d.Error.find("123456"), std::string::npos) << c.name << ": " << d.Error;
    EXPECT_EQ(d.Permanent, c.permanent) << c.name << ": " << d.Error;
    EXPECT_NE(d.Words.find(c.words), std::string::npos) << c.name << ": " << d.Words;
  }
  // With the longer limit, the error for a refused request carries the HTTP status followed by the
  // Bot API's description.
  const Server::Delivery described =
      Server::SendTelegram(TelegramTo(failing.Url("")), SampleNotice(), 10s);
  EXPECT_NE(described.Error.find("HTTP 400: Bad Request: chat not found"), std::string::npos)
      << described.Error;
}

TEST(SendTelegram, TokenCrossesTheNetworkOnlyUnderTls) {
  std::string why;
  if (!TestSupport::NetNsAvailable(&why))
    GTEST_SKIP() << "NOT RUN: Bot API across namespaces: " << why;
  TestSupport::NetNsLayout layout;
  layout.Routers = 1;
  TestSupport::NetNs net(layout);
  ASSERT_TRUE(net.Ok()) << net.Error();
  // Across the network plain http:// is refused before any connection; were it tried,
  // the error would be one of connecting (nothing listens there).
  const Server::TelegramSettings t = TelegramTo("http://" + net.TargetAddress() + ":8081");
  // Sent from the client namespace, so the target address counts as across the network.
  const Server::Delivery d =
      DeliverFrom(net.Client(), [&] { return Server::SendTelegram(t, SampleNotice(), 10s); });
  EXPECT_FALSE(d.Accepted);
  EXPECT_NE(d.Error.find("https://"), std::string::npos) << d.Error;
}

TEST(SendTelegram, RefusesWhatWouldExposeTheToken) {
  TestSupport::HttpServer api;
  Server::TelegramSettings t = TelegramTo(api.Url(""));
  // A token with a slash, dots and a question mark could change the request path, so the send is
  // refused before any request reaches the server.
  t.Token = "123:abc/../../other?x=";
  EXPECT_FALSE(Server::SendTelegram(t, SampleNotice(), 1s).Accepted);
  EXPECT_EQ(api.RequestCount(), 0u);

  Server::TelegramSettings off;
  // Configured needs both the token and the chat id; with only the token set it is still false.
  EXPECT_FALSE(Server::Configured(off));
  off.Token = kToken;
  EXPECT_FALSE(Server::Configured(off));
  off.ChatId = "42";
  EXPECT_TRUE(Server::Configured(off));
}

}  // namespace
