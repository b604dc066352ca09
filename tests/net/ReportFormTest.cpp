// The report server's reading of a posted form: what the client's encoder writes comes
// back whole; anything else is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/Http.h"
#include "net/ProblemReport.h"

namespace {

std::string Body(const std::string& host, const std::string& text) {
  return "host=" + Net::EncodeURLElement(host) + "&text=" + Net::EncodeURLElement(text);
}

TEST(ReportFormTest, WhatTheClientEncodesDecodesByteForByte) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"game1.korvane.net", "Объект трассировки     : game1.korvane.net\r\n\r\n"},
      {"игра.рф", "a b+c&d=e%f#g?h/i:j;k@l\"<>[\\]^`{|}~!$'()*,-._"},
      {"", ""},
      {"h", everyByte},
  };
  for (const auto& [host, text] : cases) {
    const auto form = Net::DecodeReportForm(Body(host, text));
    ASSERT_TRUE(form.has_value()) << host;
    EXPECT_EQ(form->Host, host);
    EXPECT_EQ(form->Text, text);
  }
}

TEST(ReportFormTest, OtherFormEncodersAreReadAsAnyFormBody) {
  struct Good {
    std::string Body;
    std::string Host, Text;
  };
  const std::vector<Good> cases = {
      {"host=a+b&text=c+d", "a b", "c d"},
      {"host=%d0%be&text=%D0%BE", "\xd0\xbe", "\xd0\xbe"},
      {"text=t&host=h", "h", "t"},  // any order
      {"host=&text=", "", ""},
      {"host=a=b&text=%2B", "a=b", "+"},  // only the first "=" names the field
      {"host=%0d%0A&text=%25", "\r\n", "%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    const auto form = Net::DecodeReportForm(c.Body);
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(form->Host, c.Host);
    EXPECT_EQ(form->Text, c.Text);
  }
}

TEST(ReportFormTest, BadBodiesAreRefused) {
  const std::vector<std::string> bad = {
      "",
      "host=a",                 // no text
      "text=a",                 // no host
      "host=a&text=b&host=c",   // repeated
      "host=a&text=b&text=b",   // repeated, same value
      "host=a&text=b&extra=c",  // another field
      "host=a&text=b&",         // an empty field after the last
      "&host=a&text=b",         // an empty field before the first
      "host=a&&text=b",         // an empty field between
      "host=a&text",            // a field without "="
      "host&text=b",
      "Host=a&text=b",  // names are exact
      "host =a&text=b",
      "h%6Fst=a&text=b",  // names are not decoded
      "host=a&text=%",    // escapes cut short
      "host=a&text=%4",
      "host=%&text=b",
      "host=a&text=%G0",  // not hexadecimal
      "host=a&text=%0G",
      "host=a&text=%%41",
      "host=a&text=% 1",
      "host=a&text=%-1",
      "host=a&text=%+1",
      std::string("host=a&text=b\0&x=1", 18),
  };
  for (const auto& body : bad) EXPECT_FALSE(Net::DecodeReportForm(body).has_value()) << body;
}

}  // namespace
