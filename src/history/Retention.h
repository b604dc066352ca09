#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace History {

// The days the history keeps when the settings say nothing.
constexpr int kDefaultHistoryDays = 90;

// Deletes the traces older than days before now from the file at path; 0 days keeps
// everything (the file is not even opened). Returns the console lines of any fault:
// a damaged file moved aside, a file that could not be opened or written.
std::vector<std::string> ApplyRetention(const std::string& path, int days, int64_t now);

}  // namespace History
