#pragma once
// How a notice is worded and how outside text is made fit to show in it. Every text a
// player could have written (the report, its target, its networks) passes CleanText
// before it reaches a channel, and the report text loses its console markup first.
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "server/notices/Channels.h"

namespace Server::Notice {

// A report is a few kilobytes; a longer one is cut in the notice (the store keeps it whole).
inline constexpr size_t kMaxReportBytes = 20000;
// Single-line values (target, networks, link) longer than this are cut.
inline constexpr size_t kMaxFieldBytes = 300;
// Telegram refuses a message whose text, after its HTML is read, passes 4096
// characters (counted in UTF-16 units); a margin keeps the cut clear of the edge.
inline constexpr size_t kTelegramMaxUnits = 4000;

// Valid UTF-8 (a byte that does not belong to a well-formed character becomes U+FFFD);
// every line break (CR LF, CR, LF) one "\n", or one blank when singleLine; a tab a
// blank; every other control character (C0, DEL, C1) removed.
std::string CleanText(std::string_view text, bool singleLine);

// The longest prefix of a valid UTF-8 text no longer than maxBytes that ends on a
// character boundary.
std::string CutUtf8(std::string_view text, size_t maxBytes);

// Length of a valid UTF-8 text in UTF-16 units.
size_t Utf16Length(std::string_view text);

// The report text as plain text: the console's markup removed and its character
// references read by the console's own tokenizer, then cleaned (lines end with "\n").
std::string PlainReportText(std::string_view reportText);

// "ГГГГ-ММ-ДД ЧЧ:ММ UTC"; "неизвестно" for 0.
std::string FormatUtc(std::time_t when);

// The notice in pieces, each with "\n" line breaks and cleaned: the facts about the
// incident, and the first report's plain text (cut, with a note when it was).
struct Parts {
  std::string Subject;
  std::string Facts;
  std::string ReportHeading;
  std::string Report;
};
Parts Compose(const NoticeContent& notice);

// The message for Telegram's HTML mode: the subject in bold, the facts, the report in
// a preformatted block; its visible text within kTelegramMaxUnits (the report is cut
// further, with a note, when needed).
std::string TelegramText(const NoticeContent& notice);

}  // namespace Server::Notice
