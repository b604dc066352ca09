#pragma once
#include <string>
#include <vector>

namespace App {

// Full paths of the files under folder (recursively, hidden entries skipped) whose
// extension, lowered, equals ext; every file when ext is empty. Appended to list.
void ListFilesByExt(const std::string& folder, const std::string& ext, std::vector<std::string>& list);

// Start-up housekeeping of the data folder: deletes ".cidr" files, adds result files of
// earlier days to their day's archive and deletes them once the archive is safely
// written. todayDatePart is "YYYY.MM.DD". Returns console lines for anything that
// went wrong (empty when all went well).
std::vector<std::string> TidyDataDir(const std::string& dataDir, const std::string& todayDatePart);

}  // namespace App
