// The CSV export of the traces: Russian headings and words, and cells a spreadsheet
// program shows as text, never runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/Export.h"

namespace {

// Every field except target, destination, verdict and send outcome is fixed, so rows built by this
// helper differ only in those four cells.
History::StoredTrace Trace(const std::string& target, const std::string& destination,
                           History::Verdict verdict, History::SendOutcome send) {
  History::StoredTrace t;
  t.Trace.Time = 1716206400;
  t.Trace.Target = target;
  t.Trace.Destination = destination;
  t.Trace.TraceVerdict = verdict;
  t.Trace.Send = send;
  t.Summary.HasHops = true;
  // These three figures appear in the row with two decimals, as 12.50, 40.00 and 3.00.
  t.Summary.TargetLoss = 12.5;
  t.Summary.TargetAvg = 40;
  t.Summary.WorstMiddleLoss = 3;
  return t;
}

// The cells of the first data row after the time.
std::string RowAfterTime(const std::string& csv) {
  // Skips the heading line, cuts off the time cell at the first comma after it, and stops at the
  // end of the first data row. This only works while the time cell holds no comma.
  const size_t row = csv.find("\r\n") + 2;
  const size_t firstComma = csv.find(',', row);
  return csv.substr(firstComma + 1, csv.find("\r\n", row) - firstComma - 1);
}

TEST(TracesCsvTest, HeadingsAndWordsAreRussian) {
  const std::string csv = History::TracesCsv(
      {Trace("game.example", "192.0.2.10", History::Verdict::Provider, History::SendOutcome::Sent)});
  // The heading line starts with the UTF-8 byte order mark, placed before the first heading.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "\xEF\xBB\xBFВремя,Объект,Адрес объекта,Вердикт,Отчёт провайдеру,"
            "Потери до объекта (%),Средняя задержка (мс),Худшие потери на промежуточном узле (%)");
  EXPECT_EQ(RowAfterTime(csv),
            "game.example,192.0.2.10,проблема в оборудовании провайдера,отправлен,12.50,40.00,3.00");

  const struct {
    History::Verdict Verdict;
    History::SendOutcome Send;
    const char* Words;
  } cases[] = {
      {History::Verdict::None, History::SendOutcome::NotNeeded, "проблем нет,не требовался"},
      {History::Verdict::Client, History::SendOutcome::AlreadySent,
       "проблема в оборудовании клиента,уже отправлялся"},
      {History::Verdict::Further, History::SendOutcome::Off,
       "проблема за пределами сети провайдера,отправка выключена"},
      {History::Verdict::Provider, History::SendOutcome::Failed,
       "проблема в оборудовании провайдера,не отправлен: ошибка"},
  };
  for (const auto& c : cases) {
    const std::string row = RowAfterTime(History::TracesCsv({Trace("t", "d", c.Verdict, c.Send)}));
    EXPECT_EQ(row, std::string("t,d,") + c.Words + ",12.50,40.00,3.00");
  }
}

// A leading =, +, -, @, tab or CR gets an apostrophe in front. A cell holding a quote, comma or CR
// is then wrapped in quotes, with inner quotes doubled. For example, "=1,2" becomes '=1,2 and
// then, because of its comma, "'=1,2". The same characters later in the text, and the empty cell,
// are left alone.
TEST(TracesCsvTest, TextThatASpreadsheetWouldRunStaysText) {
  const struct {
    const char* Target;
    const char* Cell;
  } cases[] = {
      {"=HYPERLINK(\"http://x\";\"y\")", "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\""},
      {"+7 game", "'+7 game"},
      {"-cmd", "'-cmd"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tgame", "'\tgame"},
      {"\rgame", "\"'\rgame\""},
      {"=1,2", "\"'=1,2\""},
      {"game=1", "game=1"},
      {"a-b.example", "a-b.example"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string row = RowAfterTime(History::TracesCsv(
        {Trace(c.Target, c.Target, History::Verdict::None, History::SendOutcome::NotNeeded)}));
    const std::string cell = c.Cell;
    // Target and destination carry the same text, so the row must begin with cell, comma, cell;
    // the length 2 * size + 1 covers exactly that.
    EXPECT_EQ(row.substr(0, 2 * cell.size() + 1), cell + "," + cell) << c.Target;
  }
  // Numbers stay numbers.
  const std::string row = RowAfterTime(
      History::TracesCsv({Trace("t", "d", History::Verdict::None, History::SendOutcome::NotNeeded)}));
  EXPECT_NE(row.find(",12.50,40.00,3.00"), std::string::npos) << row;
}

}  // namespace
