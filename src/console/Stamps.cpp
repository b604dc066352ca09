#include "console/Stamps.h"

#include "app/Text.h"

namespace Console {

namespace {
std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}
}  // namespace

std::string DateTimeStamp(const std::string& timeSeparator, const std::tm& t) {
  return DateStamp(t) + App::Format(" %02d%s%02d%s%02d", t.tm_hour, timeSeparator.c_str(), t.tm_min,
                                    timeSeparator.c_str(), t.tm_sec);
}

std::string DateTimeStamp(const std::string& timeSeparator) {
  return DateTimeStamp(timeSeparator, LocalNow());
}

std::string DateStamp(const std::tm& t) {
  return App::Format("%04d.%02d.%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string DateStamp() { return DateStamp(LocalNow()); }

}  // namespace Console
