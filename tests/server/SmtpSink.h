#pragma once
// A real SMTP server for the tests: aiosmtpd (tests/server/smtp_sink.py) on a free port,
// each message it takes written to a folder as JSON.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace ServerTest {

// Debian's interpreter, which has Debian's aiosmtpd, whatever else is first on the PATH.
inline constexpr const char* kPython = "/usr/bin/python3";

class SmtpSink {
 public:
  // In netns (a namespace the test made) when given, listening on all its addresses;
  // else on 127.0.0.1.
  explicit SmtpSink(std::vector<std::string> extra = {}, const std::string& netns = {});
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int Port() const { return m_port; }
  std::string Url(const std::string& scheme = "smtp", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(m_port);
  }
  // What the server made of each message it took, in order.
  std::vector<nlohmann::json> Messages() const;

 private:
  TestSupport::TempDir m_dir;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace ServerTest
