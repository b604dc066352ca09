/*
 * Exercises the Net HTTP helpers against loopback test servers. HttpGetText yields the body
 * re-joined with CRLF or the text "Error", IsUrlReachable sends one HEAD, and HttpPostForm returns
 * a completion flag, the status and the raw body. Each helper is driven through every status,
 * refused and silent connections, cut-short and endless bodies, proxy variables, a non-HTTP scheme
 * and HTTPS trust, and the servers' request logs show what was sent. The pure helpers
 * FileNameFromUrl, ParseContentLength and EncodeURLElement are checked against tables.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/Text.h"
#include "net/Http.h"
#include "net/NetTestEnv.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"

namespace {

using TestSupport::CannedServer;
using TestSupport::HttpServer;
using TestSupport::RefusedPort;
using TestSupport::TestCa;

// Every path "/status/NNN" answers with that status; bodies exist except for 204/304.
void StatusRoutes(httplib::Server& s) {
  // The status comes from the digits captured by the route pattern, so /status/404 replies 404.
  // For 302, set_redirect adds a Location to /elsewhere, which lets the test detect a followed
  // redirect. 204 and 304 get no content because those statuses carry no body.
  auto handler = [](const httplib::Request& req, httplib::Response& res) {
    const int status = std::stoi(req.matches[1]);
    if (status == 302) res.set_redirect("/elsewhere");
    res.status = status;
    if (status != 204 && status != 304)
      res.set_content("body " + std::to_string(status) + "\n", "text/plain");
  };
  // cpp-httplib serves the HEAD from IsUrlReachable through this GET route.
  s.Get(R"(/status/(\d+))", handler);
  s.Post(R"(/status/(\d+))", handler);
  s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("followed", "text/plain");
  });
}

TEST(Http, EachStatusGivesItsOutcome) {
  HttpServer server(StatusRoutes);
  struct Case {
    int status;
    std::string text;  // HttpGetText
    std::string body;  // raw body of the POST reply
  };
  // Only 200 yields text; every other status, 201 and 206 included, gives "Error" from
  // HttpGetText. HttpPostForm still reports that status with the body unchanged, e.g. 201 gives
  // "body 201\n" with its lone LF.
  const std::vector<Case> cases = {
      {200, "body 200\r\n", "body 200\n"}, {201, "Error", "body 201\n"}, {204, "Error", ""},
      {206, "Error", "body 206\n"},        {302, "Error", "body 302\n"}, {304, "Error", ""},
      {404, "Error", "body 404\n"},        {500, "Error", "body 500\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string url = server.Url("/status/" + std::to_string(c.status));
    EXPECT_EQ(Net::HttpGetText(url), c.text);
    // Reachability holds for every status, 404 and 500 included, so a completed HEAD exchange is
    // enough.
    EXPECT_TRUE(Net::IsUrlReachable(url));
    const Net::HttpReply reply = Net::HttpPostForm(url, "a=1");
    EXPECT_TRUE(reply.Completed);
    EXPECT_EQ(reply.Status, c.status);
    EXPECT_EQ(reply.Body, c.body);
  }
  for (const auto& r : server.Requests())
    EXPECT_NE(r.path, "/elsewhere") << "a redirect was followed";
}

TEST(Http, ReplyTextIsSplitAndJoinedWithCrLf) {
  struct Case {
    std::string body;
    std::string text;
  };
  // Any of CRLF, lone CR or lone LF ends a line, and every line including the last gets CRLF.
  // Traced: "first\rsecond\n\nfourth" splits into first, second, an empty line and fourth. A 200
  // body of exactly "<h1>404 Not Found</h1>" still gives "Error", unlike the plain "404 not
  // found".
  const std::vector<Case> cases = {
      {"", ""},
      {"first\nsecond", "first\r\nsecond\r\n"},
      {"first\r\nsecond\r\n", "first\r\nsecond\r\n"},
      {"first\rsecond\n\nfourth", "first\r\nsecond\r\n\r\nfourth\r\n"},
      {"<h1>404 Not Found</h1>", "Error"},
      {"404 not found", "404 not found\r\n"},
      {"Привет\n", "Привет\r\n"},
  };
  // The route reads body by reference at request time, so each iteration changes the reply without
  // restarting the server. Declaring body before the server keeps it alive for as long as the
  // server runs.
  std::string body;
  HttpServer server([&body](httplib::Server& s) {
    s.Get("/", [&body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/plain");
    });
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    body = c.body;
    EXPECT_EQ(Net::HttpGetText(server.Url()), c.text);
  }
}

TEST(Http, RequestsCarryTheFixedSettings) {
  HttpServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("x", "text/plain");
    });
    s.Post("/form", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("line1\r\nline2\rraw", "text/plain");
    });
  });

  // GET text gains a trailing CRLF even when the one-line body has no newline.
  EXPECT_EQ(Net::HttpGetText(server.Url()), "x\r\n");
  EXPECT_TRUE(Net::IsUrlReachable(server.Url()));
  // The extra header is passed as one "Name: value" line and must arrive as a separate header of
  // that name.
  const Net::HttpReply reply =
      Net::HttpPostForm(server.Url("/form"), "ip=5.6.7.8", "X-Api-Key: k-123");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "line1\r\nline2\rraw") << "a POST reply is kept byte for byte";

  const auto requests = server.Requests();
  // Exactly three requests show that each helper sends one request, with no retry and no extra
  // probe.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "HEAD");
  EXPECT_EQ(requests[2].method, "POST");
  // Every helper uses HTTP/1.0 and the browser user agent, whatever the method.
  for (const auto& r : requests) {
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.Header("User-Agent"), Net::BrowserUserAgent);
  }
  EXPECT_EQ(requests[2].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[2].Header("X-Api-Key"), "k-123");
  EXPECT_EQ(requests[2].body, "ip=5.6.7.8");
  // The extra header belongs to that POST only, so the GET never carries it.
  EXPECT_FALSE(requests[0].HasHeader("X-Api-Key"));
}

// A refused connection shows each helper's failure shape: "Error" text, not reachable, and a reply
// with Completed false, status 500 and an empty body.
TEST(Http, RefusedConnectionIsAFailedExchange) {
  RefusedPort port;
  EXPECT_EQ(Net::HttpGetText(port.Url()), "Error");
  EXPECT_FALSE(Net::IsUrlReachable(port.Url()));
  const Net::HttpReply reply = Net::HttpPostForm(port.Url(), "a=1");
  EXPECT_FALSE(reply.Completed);
  EXPECT_EQ(reply.Status, 500);
  EXPECT_EQ(reply.Body, "");
}

TEST(Http, ConnectionClosedWithoutAnswerIsAFailedExchange) {
  // With an empty canned reply the test expects the same failure shape as a refused port.
  CannedServer silent(std::string{});
  EXPECT_EQ(Net::HttpGetText(silent.Url()), "Error");
  EXPECT_FALSE(Net::IsUrlReachable(silent.Url()));
  EXPECT_EQ(Net::HttpPostForm(silent.Url(), "a=1").Status, 500);
}

TEST(Http, BodyCutShortFailsEvenAfterA200Head) {
  // The head promises 100 bytes but only 10 follow. The 200 is therefore discarded and the POST
  // reports 500 with no body.
  CannedServer cut("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
  EXPECT_EQ(Net::HttpGetText(cut.Url()), "Error");
  const Net::HttpReply reply = Net::HttpPostForm(cut.Url(), "a=1");
  EXPECT_EQ(reply.Status, 500);
  EXPECT_EQ(reply.Body, "");
}

// A server that never stops sending must not make the program hold an ever-growing
// reply in memory.
TEST(Http, EndlessBodyIsBoundedAndFails) {
  HttpServer server([](httplib::Server& s) {
    auto endless = [](const httplib::Request&, httplib::Response& res) {
      // The provider writes a 64 KiB chunk on every call and never marks the sink done. The reply
      // ends only when the client stops reading at its size bound.
      res.set_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        // Static, so the 64 KiB buffer is built once and shared by every call.
        static const std::string chunk(64 * 1024, 'z');
        return sink.write(chunk.data(), chunk.size());
      });
    };
    s.Get("/", endless);
    s.Post("/", endless);
  });
  EXPECT_EQ(Net::HttpGetText(server.Url()), "Error");
  // The POST is bounded the same way and reports 500 with an empty body rather than a partial one.
  const Net::HttpReply reply = Net::HttpPostForm(server.Url(), "a=1");
  EXPECT_EQ(reply.Status, 500);
  EXPECT_TRUE(reply.Body.empty());

  // A declared length past the bound is refused before the body is read.
  CannedServer huge("HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\nabc");
  EXPECT_EQ(Net::HttpGetText(huge.Url()), "Error");
}

// A HEAD has no body, so the length it announces is no reason to fail: a site whose
// HEAD reply names a length past the body bound still answered.
TEST(Http, HeadAnnouncingAHugeLengthIsReachable) {
  // The lengths run from past the body bound to the int32 maximum and beyond it, so neither the
  // bound nor a length too big to parse may make the HEAD fail.
  for (const char* length : {"8388609", "1073741824", "2147483647", "99999999999"}) {
    SCOPED_TRACE(length);
    CannedServer big(std::string("HTTP/1.0 200 OK\r\nContent-Length: ") + length +
                     "\r\nContent-Type: application/octet-stream\r\n\r\n");
    EXPECT_TRUE(Net::IsUrlReachable(big.Url()));
  }
  // The same server answering a GET still counts as a body past the bound.
  CannedServer big("HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n");
  EXPECT_EQ(Net::HttpGetText(big.Url()), "Error");
}

TEST(Http, ProxyVariablesOfTheEnvironmentAreIgnored) {
  // Every proxy variable points at a refused port. If any were honoured, each call below would
  // fail instead of reaching the server directly.
  RefusedPort deadProxy;
  const char* names[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                         "HTTPS_PROXY", "ALL_PROXY",  "all_proxy"};
  for (const char* n : names) setenv(n, deadProxy.Url().c_str(), 1);
  // With the no-proxy lists cleared, loopback is not exempted by them, so only ignoring the
  // variables lets the calls succeed.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");

  HttpServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
    s.Post("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
  });
  EXPECT_EQ(Net::HttpGetText(server.Url()), "direct\r\n");
  EXPECT_TRUE(Net::IsUrlReachable(server.Url()));
  EXPECT_EQ(Net::HttpPostForm(server.Url(), "a=1").Body, "direct");
  // The variables are process-wide and would reach later tests, so they are removed again.
  for (const char* n : names) unsetenv(n);
}

TEST(Http, OnlyHttpAndHttpsAreFetched) {
  TestSupport::TempDir dir;
  TestSupport::WriteFile(dir.Path() / "local.txt", "secret");
  // The file exists and is readable, so the "Error" comes from the scheme being refused, not from
  // a missing file.
  EXPECT_EQ(Net::HttpGetText("file://" + (dir.Path() / "local.txt").string()), "Error");
  EXPECT_FALSE(Net::IsUrlReachable("file://" + (dir.Path() / "local.txt").string()));
}

// Each test gets a fresh test CA. m_guard is declared first, so it is destroyed last and restores
// App::Services and App::RunOptions after the CA is gone.
class HttpsTrust : public ::testing::Test {
 protected:
  NetTest::SettingsGuard m_guard;
  TestCa m_ca;
  static void Routes(httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure", "text/plain");
    });
    s.Post("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("posted", "text/plain");
    });
  }
};

TEST_F(HttpsTrust, CertificateOfAnUnknownCaIsRefused) {
  HttpServer server(m_ca, Routes);
  // An empty extra CA file leaves only the default trust, which lacks the test CA.
  Net::SetExtraCaFile("");
  EXPECT_EQ(Net::HttpGetText(server.Url()), "Error");
  EXPECT_FALSE(Net::IsUrlReachable(server.Url()));
  EXPECT_EQ(Net::HttpPostForm(server.Url(), "a=1").Status, 500);
  EXPECT_EQ(server.RequestCount(), 0u) << "no request may pass an unverified connection";

  // A path that does not exist must not weaken verification either.
  Net::SetExtraCaFile(m_ca.CaFile() + ".missing");
  EXPECT_EQ(Net::HttpGetText(server.Url()), "Error");
}

TEST_F(HttpsTrust, ExtraCaFileIsTrusted) {
  HttpServer server(m_ca, Routes);
  Net::SetExtraCaFile(m_ca.CaFile());
  EXPECT_EQ(Net::HttpGetText(server.Url()), "secure\r\n");
  EXPECT_TRUE(Net::IsUrlReachable(server.Url()));
  EXPECT_EQ(Net::HttpPostForm(server.Url(), "a=1").Body, "posted");

  TestCa otherCa;
  HttpServer stranger(otherCa, Routes);
  EXPECT_EQ(Net::HttpGetText(stranger.Url()), "Error") << "only the named CA is added";
}

TEST_F(HttpsTrust, HostNameMustMatchTheCertificate) {
  // The certificate names 127.0.0.1 and localhost; the server answers on 127.0.0.2.
  HttpServer server(m_ca, Routes, "127.0.0.2");
  Net::SetExtraCaFile(m_ca.CaFile());
  // The CA is trusted here, yet a name mismatch still fails, so the name check stands apart from
  // the chain check.
  EXPECT_EQ(Net::HttpGetText(server.Url()), "Error");
  EXPECT_FALSE(Net::IsUrlReachable(server.Url()));
}

TEST(Http, FileNameFromUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://host/soft/mtrkorvane-setup-142.exe", "mtrkorvane-setup-142.exe"},
      {"https://host/soft/", ""},
      {"no-slash-at-all", ""},
      {"https://host", "host"},
      {"http://h/a/b.zip?x=1", "b.zip?x=1"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(Net::FileNameFromUrl(url), name) << url;
}

TEST(Http, ParseContentLength) {
  // Only the exact-case name "Content-Length:" is accepted, and spaces around the value are
  // allowed. The value must be all decimal digits and fit int32, else the result is -1. E.g.
  // "Content-Length:   5   " gives 5, while 99999999999 exceeds the int32 maximum and gives -1.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"Content-Length: 1234\r\n", 1234},  {"Content-Length:77", 77},
      {"Content-Length:   5   ", 5},       {"content-length: 1234\r\n", -1},
      {"CONTENT-LENGTH: 1234", -1},        {"Content-Type: text/plain", -1},
      {"Content-Length: 12:34", -1},       {"Content-Length: twelve", -1},
      {"Content-Length: 1.5", -1},         {"Content-Length: ", -1},
      {"Content-Length: 99999999999", -1}, {"HTTP/1.1 200 OK\r\n", -1},
  };
  for (const auto& [line, value] : cases) EXPECT_EQ(Net::ParseContentLength(line), value) << line;
}

TEST(Http, EncodeURLElementEscapesExactlyTheTwoSets) {
  const std::string set1Punct = "\"%<>[\\]^`{|}";
  const std::string set2 = "#&+/:;=?@";
  // Every byte value is tried. Control bytes and space, bytes from 0x7F up, the set1 punctuation
  // and the set2 reserved characters must become %XX with upper-case hex; all others pass through
  // unchanged.
  for (int b = 0; b < 256; ++b) {
    const char ch = static_cast<char>(b);
    const bool escaped = b <= 0x20 || b >= 0x7F || set1Punct.find(ch) != std::string::npos ||
                         set2.find(ch) != std::string::npos;
    const std::string out = Net::EncodeURLElement(std::string(1, ch));
    if (escaped) {
      EXPECT_EQ(out, Base::Format("%%%02X", b)) << b;
    } else {
      EXPECT_EQ(out, std::string(1, ch)) << b;
    }
  }
  // Unreserved characters and the marks ! $ ' ( ) * , stay literal.
  EXPECT_EQ(Net::EncodeURLElement("a b-._~!$'()*,"), "a%20b-._~!$'()*,");
  // Multi-byte UTF-8 is escaped byte by byte, so "Я" becomes its two bytes D0 and AF.
  EXPECT_EQ(Net::EncodeURLElement("Я\r\n"), "%D0%AF%0D%0A");
}

}  // namespace
