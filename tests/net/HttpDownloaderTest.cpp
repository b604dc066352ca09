#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/Http.h"
#include "net/HttpDownloader.h"
#include "support/HttpServers.h"
#include "support/TempDir.h"

namespace {

using TestSupport::CannedServer;
using TestSupport::HttpServer;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::WriteFile;

struct Report {
  std::string text;
  int32_t current;
  int32_t total;
};

class ProgressRecorder : public Net::IProgress {
 public:
  void ReportProgress(const std::string& text, int32_t current, int32_t total) override {
    reports.push_back({text, current, total});
  }
  std::vector<Report> reports;
};

std::vector<std::string> FolderEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

TEST(HttpDownloader, ReportsEveryBlockWithTheTotalFromContentLength) {
  const std::string payload(300000, 'p');
  HttpServer server([&payload](httplib::Server& s) {
    s.Get("/setup.exe", [&payload](const httplib::Request&, httplib::Response& res) {
      res.set_content(payload, "application/octet-stream");
    });
  });
  TempDir dir;
  const auto target = dir.Path() / "setup.exe";
  ProgressRecorder progress;
  Net::THttpDownloader downloader;

  ASSERT_TRUE(downloader.Download(server.Url("/setup.exe"), target.string(), &progress));
  EXPECT_EQ(ReadFile(target), payload);
  EXPECT_EQ(downloader.TotalBytes, 300000);
  ASSERT_GE(progress.reports.size(), 2u);
  int32_t previous = 0;
  for (const Report& r : progress.reports) {
    EXPECT_EQ(r.total, 300000) << "the length is known from the head onwards";
    EXPECT_GT(r.current, previous);
    EXPECT_FALSE(r.text.empty());
    previous = r.current;
  }
  // The head is counted too, so the count ends a little above the total.
  EXPECT_GT(progress.reports.front().current, 0);
  EXPECT_LT(progress.reports.front().current, 1000);
  EXPECT_EQ(progress.reports.back().current, downloader.BytesReceived);
  EXPECT_GT(downloader.BytesReceived, 300000);
  EXPECT_LT(downloader.BytesReceived, 301000);

  const auto request = server.LastRequest();
  EXPECT_EQ(request.version, "HTTP/1.0");
  EXPECT_NE(request.Header("User-Agent"), Net::BrowserUserAgent);
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"setup.exe"});

  // The counters start afresh with the next download.
  ProgressRecorder second;
  ASSERT_TRUE(downloader.Download(server.Url("/setup.exe"), target.string(), &second));
  EXPECT_EQ(second.reports.back().current, progress.reports.back().current);
}

TEST(HttpDownloader, LowerCaseLengthHeaderLeavesTheTotalUnknown) {
  CannedServer server("HTTP/1.0 200 OK\r\ncontent-length: 5\r\n\r\nhello");
  TempDir dir;
  ProgressRecorder progress;
  Net::THttpDownloader downloader;
  ASSERT_TRUE(
      downloader.Download(server.Url("/f.bin"), (dir.Path() / "f.bin").string(), &progress));
  EXPECT_EQ(ReadFile(dir.Path() / "f.bin"), "hello");
  EXPECT_EQ(downloader.TotalBytes, -1);
  ASSERT_FALSE(progress.reports.empty());
  for (const Report& r : progress.reports) EXPECT_EQ(r.total, -1);
}

// A head of tens of thousands of short lines: the total is the first length line
// that reads as a number, wherever it stands, and the download goes through.
TEST(HttpDownloader, LongHeadFindsTheFirstLength) {
  std::string filler;
  for (int i = 0; i < 30000; ++i) filler += "X-F: " + std::to_string(i % 10) + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    int32_t total;
  };
  const std::vector<Case> cases = {
      {"length after the filler", filler + "Content-Length: 5\r\n", 5},
      {"length before the filler", "Content-Length: 5\r\n" + filler, 5},
      {"unreadable length first",
       "X-Note: Content-Length: 9\r\n" + filler + "Content-Length: 5\r\n", 5},
      {"no length", filler, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server("HTTP/1.0 200 OK\r\n" + c.head + "\r\nhello");
    TempDir dir;
    ProgressRecorder progress;
    Net::THttpDownloader downloader;
    ASSERT_TRUE(
        downloader.Download(server.Url("/f.bin"), (dir.Path() / "f.bin").string(), &progress));
    EXPECT_EQ(ReadFile(dir.Path() / "f.bin"), "hello");
    EXPECT_EQ(downloader.TotalBytes, c.total);
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.front().total, c.total) << "the total is known with the head";
    EXPECT_EQ(downloader.BytesReceived, static_cast<int32_t>(17 + c.head.size() + 2 + 5));
  }
}

TEST(HttpDownloader, StatusDecidesWhetherTheFileIsReplaced) {
  HttpServer server([](httplib::Server& s) {
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int status = std::stoi(req.matches[1]);
      if (status == 302) res.set_redirect("/elsewhere");
      res.status = status;
      if (status != 204 && status != 304)
        res.set_content("new " + std::to_string(status), "text/plain");
    });
  });
  struct Case {
    int status;
    bool ok;
    std::string content;  // of a target that held "old" before
  };
  const std::vector<Case> cases = {
      {200, true, "new 200"}, {201, true, "new 201"}, {204, true, ""},     {206, true, "new 206"},
      {302, false, "old"},    {304, false, "old"},    {404, false, "old"}, {500, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TempDir dir;
    const auto existing = dir.Path() / "existing.bin";
    const auto absent = dir.Path() / "absent.bin";
    WriteFile(existing, "old");
    const std::string url = server.Url("/status/" + std::to_string(c.status));
    Net::THttpDownloader downloader;
    ProgressRecorder progress;
    EXPECT_EQ(downloader.Download(url, existing.string(), &progress), c.ok);
    EXPECT_EQ(ReadFile(existing), c.content);
    EXPECT_EQ(downloader.Download(url, absent.string(), nullptr), c.ok);
    EXPECT_EQ(std::filesystem::exists(absent), c.ok) << "a failed download creates no file";
    EXPECT_EQ(FolderEntries(dir.Path()).size(), c.ok ? 2u : 1u) << "no temporary file is left";
  }
}

TEST(HttpDownloader, BrokenTransferLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"body cut short",
       "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'n')},
      {"declared length past the bound",
       "HTTP/1.0 200 OK\r\nContent-Length: 2147483647\r\n\r\nxyz"},
      {"no answer at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply);
    TempDir dir;
    const auto target = dir.Path() / "setup.exe";
    WriteFile(target, "the previous installer");
    Net::THttpDownloader downloader;
    EXPECT_FALSE(downloader.Download(server.Url("/setup.exe"), target.string(), nullptr));
    EXPECT_EQ(ReadFile(target), "the previous installer");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"setup.exe"});
  }
}

TEST(HttpDownloader, UnwritableTargetFailsWithoutThrowing) {
  HttpServer server([](httplib::Server& s) {
    s.Get("/f", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("x", "text/plain");
    });
  });
  TempDir dir;
  Net::THttpDownloader downloader;
  EXPECT_FALSE(
      downloader.Download(server.Url("/f"), (dir.Path() / "missing" / "f").string(), nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
}

}  // namespace
