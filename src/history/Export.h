#pragma once
// Plain-text forms of the history: times as the program prints them, and the traces
// of a range as a CSV file.
#include <cstdint>
#include <string>
#include <vector>

#include "history/Queries.h"

namespace History {

// The verdict in the user's words ("проблем нет", "проблема в оборудовании клиента", ...).
const char* VerdictWords(Verdict verdict);

// "YYYY.MM.DD HH:MM:SS" in local time.
std::string LocalStamp(int64_t time);

// A text cell as a spreadsheet takes it: quoted where needed, and one that a spreadsheet
// would read as a formula shown as the text it is.
std::string CsvTextField(const std::string& text);

// The traces as CSV (RFC 4180: comma-separated, CR LF, quotes where needed), one row
// per trace after a heading row; numbers with a point, empty where a trace has no hops.
std::string TracesCsv(const std::vector<StoredTrace>& traces);

}  // namespace History
