/*
 * Drives retention one short step at a time over its own Database. The first Step opens the file,
 * and ReadSpan fixes the cutoff and the span of traces to go. Each later Step calls
 * DeleteTracesBefore with the cutoff and kDay until it removes nothing or fails, and that final
 * Step closes the file. ApplyRetention runs every step in one loop.
 */
#include "history/Retention.h"


#include <algorithm>
#include <ctime>
#include <utility>

#include "console/Stamps.h"
#include "history/RunRecorder.h"
#include "history/Schema.h"
#include "platform/Files.h"

namespace History {
namespace {

constexpr int64_t kDay = 24 * 60 * 60;

std::string Date(int64_t time) {
  return Console::DateStamp(Console::LocalTime(static_cast<std::time_t>(time)));
}

}  // namespace

// The cast comes before the multiplication so that a large days count cannot overflow int; days of
// 0 or less start done, so nothing is opened.
Retention::Retention(std::string path, int days, int64_t now)
    : m_path(std::move(path)),
      m_days(days),
      m_cutoff(now - static_cast<int64_t>(days) * kDay),
      m_done(days <= 0) {}

// Returns false both on a fault, after adding its line, and quietly when the table is empty or
// nothing is older than the cutoff; Step closes the file in either case.
bool Retention::ReadSpan(std::vector<std::string>& lines) {
  Connection& c = m_db.Conn();
  // The time index makes both looks quick; a file of an early build may lack it.
  if (c.Exec(kRetentionIndexes) != SQLITE_OK) {
    lines.push_back(HistoryFailureLine(m_path, c.ErrorText()));
    return false;
  }
  Statement newest(c, "SELECT max(time) FROM traces");
  if (newest.Step() != SQLITE_ROW) {
    lines.push_back(HistoryFailureLine(m_path, c.ErrorText()));
    return false;
  }
  if (newest.IsNull(0)) return false;
  // Old by the newest trace as well as by now.
  m_cutoff = std::min(m_cutoff, newest.Int(0) - static_cast<int64_t>(m_days) * kDay);
  // With 90 days and a newest trace 10 days old, the cutoff moves back to 100 days before now.
  Statement toGo(c, "SELECT min(time), max(time) FROM traces WHERE time < ?1");
  toGo.Bind(1, m_cutoff);
  if (toGo.Step() != SQLITE_ROW) {
    lines.push_back(HistoryFailureLine(m_path, c.ErrorText()));
    return false;
  }
  if (toGo.IsNull(0)) return false;
  m_firstToGo = toGo.Int(0);
  m_lastToGo = toGo.Int(1);
  return true;
}

std::string Retention::DeletedLine() const {
  return "Из истории удалены трассировки старше " + std::to_string(m_days) +
         " дн., записанные с " + Date(m_firstToGo) + " по " + Date(m_lastToGo) + ": " +
         std::to_string(m_deleted);
}

std::vector<std::string> Retention::Step() {
  std::vector<std::string> lines;
  if (m_done) return lines;
  if (!m_db.IsOpen()) {
    // No history yet: nothing to delete, and no file to create before the first run.
    if (!Platform::Exists(m_path)) {
      m_done = true;
      return lines;
    }
    const OpenOutcome opened = m_db.Open(m_path, Database::Role::Writer);
    if (!opened.MovedAside.empty()) lines.push_back(HistoryDamagedLine(opened.MovedAside));
    if (!opened.Ok) {
      lines.push_back(HistoryFailureLine(m_path, opened.Error));
      m_done = true;
    } else if (!ReadSpan(lines)) {
      m_done = true;
      m_db.Close();
    }
    return lines;
  }
  // A negative count is a fault: its line is added and, like a count of zero, it ends the
  // retention.
  const int64_t deleted = m_db.DeleteTracesBefore(m_cutoff, kDay);
  if (deleted < 0) lines.push_back(HistoryFailureLine(m_path, m_db.LastError()));
  if (deleted > 0) m_deleted += deleted;
  else m_done = true;
  if (m_done) {
    m_db.Close();
    // The oldest day going is the everyday case; more is worth a word.
    if (m_deleted > 0 && m_lastToGo - m_firstToGo >= kDay) lines.push_back(DeletedLine());
  }
  return lines;
}

std::vector<std::string> ApplyRetention(const std::string& path, int days, int64_t now) {
  std::vector<std::string> lines;
  Retention retention(path, days, now);
  while (!retention.Done())
    for (std::string& line : retention.Step()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace History
