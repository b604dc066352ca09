// The shared HTTP layer on its own, in-process, with a handler of the test's own: what
// the listener promises the stages above it, whatever those stages do with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/ServerTestSupport.h"
#include "server/http/HttpListener.h"

namespace {

using namespace std::chrono_literals;
using ServerTest::ConnectFrom;
using ServerTest::RawRequest;
using ServerTest::ReadAnswer;
using ServerTest::StatusOf;

// A delayed answer (the wrong-password second) waits on the loop, not on a worker: with
// a single worker and several delayed answers pending, another request is still served,
// and served before any of them is sent. Were a worker held through the delay, the
// other request could start only after a delayed answer had gone out.
TEST(HttpLayerTest, ADelayedAnswerHoldsNoWorker) {
  struct Case {
    const char* what;
    int delayed;  // requests whose answers wait, sent first
  };
  const std::vector<Case> cases = {{"one delayed answer", 1}, {"three delayed answers", 3}};
  for (const Case& c : cases) {
    std::atomic<int> handled{0};
    Server::Http::ListenerSettings settings;
    settings.Name = "--listen";
    settings.Listen = "127.0.0.1:0";
    settings.Host = "127.0.0.1";
    settings.Workers = 1;
    Server::Http::Listener listener(settings, nullptr,
                                    [&](const Server::Http::Request& req, Server::Http::Response& res) {
                                      if (req.path == "/held") res.delay = 3s;
                                      res.set_content(req.path, "text/plain");
                                      ++handled;
                                    });
    std::string error;
    ASSERT_TRUE(listener.Start(error)) << error;
    std::vector<int> held;
    const std::string ask = "GET /held HTTP/1.1\r\nHost: a\r\n\r\n";
    for (int i = 0; i < c.delayed; ++i) {
      held.push_back(ConnectFrom("127.0.0.1", listener.Port()));
      ASSERT_GE(held.back(), 0);
      ASSERT_EQ(send(held.back(), ask.data(), ask.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(ask.size()));
    }
    // Every delayed request has been through the worker: its answer is now pending.
    for (int i = 0; i < 500 && handled < c.delayed; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(handled.load(), c.delayed) << c.what;

    const std::string other =
        RawRequest("127.0.0.1", listener.Port(), "GET /now HTTP/1.1\r\nHost: a\r\n\r\n", 10s);
    EXPECT_EQ(StatusOf(other), 200) << c.what << ": " << other;
    for (int fd : held) {
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 0), 0) << c.what << ": a delayed answer left before the other";
    }
    // The delayed answers still come, each complete.
    for (int fd : held) {
      const std::string answer = ReadAnswer(fd, 10s);
      EXPECT_EQ(StatusOf(answer), 200) << c.what << ": " << answer;
      EXPECT_NE(answer.find("/held"), std::string::npos) << c.what;
      close(fd);
    }
  }
}

}  // namespace
