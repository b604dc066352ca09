#pragma once
#include <ctime>
#include <string>

namespace Console {

// The local calendar time of a moment.
std::tm LocalTime(std::time_t time);

// "YYYY.MM.DD HH<sep>MM<sep>SS" of the local clock.
std::string DateTimeStamp(const std::string& timeSeparator);
std::string DateTimeStamp(const std::string& timeSeparator, const std::tm& localTime);
// "YYYY.MM.DD" of the local clock.
std::string DateStamp();
std::string DateStamp(const std::tm& localTime);

}  // namespace Console
