#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "history/Database.h"

namespace History {

// The days the history keeps when the settings say nothing.
constexpr int kDefaultHistoryDays = 90;

// Deletes the traces older than days from the file at path, in steps that
// each hold the file for a moment only: the first opens it, each later one deletes a
// day of traces, the oldest first. A window runs the steps between its events, so
// that neither the window nor a worker recording into the file waits for months of
// history to go. 0 days keeps everything (the file is not even opened), and so does a
// folder without a history.
//
// A trace's age is measured against now and against the newest trace recorded, and it
// goes only when it is old by both: a clock set far ahead (or a long break) never
// deletes what was recorded last. When more than the oldest day goes, the last step
// says in a line what went.
class Retention {
 public:
  Retention(std::string path, int days, int64_t now);

  // The next step. Returns the console lines of any fault: a damaged file moved
  // aside, a file that could not be opened or written; a fault ends the retention.
  // The last step adds the line on what went when more than the oldest day did.
  std::vector<std::string> Step();
  // Nothing is left to do.
  bool Done() const { return m_done; }
  // Traces deleted so far.
  int64_t Deleted() const { return m_deleted; }

 private:
  bool ReadSpan(std::vector<std::string>& lines);
  std::string DeletedLine() const;

  std::string m_path;
  int m_days = 0;
  int64_t m_cutoff = 0;
  // The times of the oldest and the newest trace that are to go.
  int64_t m_firstToGo = 0;
  int64_t m_lastToGo = 0;
  bool m_done = false;
  Database m_db;
  int64_t m_deleted = 0;
};

// Every step of a Retention at once; its lines.
std::vector<std::string> ApplyRetention(const std::string& path, int days, int64_t now);

}  // namespace History
