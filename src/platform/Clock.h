#pragma once
#include <ctime>

namespace Platform {

// The local time of moment; false when the system cannot give it.
bool LocalTimeOf(std::time_t moment, std::tm& local);

// The moment a broken-down UTC time names, as timegm gives it: tm is normalised in place
// (a day past the month's end moves into the next month); -1 when it cannot be given.
std::time_t UtcMoment(std::tm& tm);

}  // namespace Platform
