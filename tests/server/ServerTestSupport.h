#pragma once
// Helpers of the report server's tests: rows as the intake makes them, and a look at
// the database file through a connection of the test's own.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "server/Store.h"

namespace ServerTest {

// A report row of one player (sender) about one key.
Server::ReportRow Row(const std::string& sender, const std::string& sourceNetwork,
                      const std::string& hopNetwork, const std::string& target, std::time_t at,
                      bool lossStopsAtHop = false);

// The first column of the first row of a query on the database in dataDir.
int64_t QueryInt(const std::filesystem::path& dataDir, const std::string& sql);
std::string QueryText(const std::filesystem::path& dataDir, const std::string& sql);

}  // namespace ServerTest
