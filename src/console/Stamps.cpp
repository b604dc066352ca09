/*
 * Formats local calendar times as dotted date stamps, optionally followed by hour, minute and
 * second joined by a separator the caller chooses; the forms with no time argument read the
 * current clock.
 */
#include "console/Stamps.h"

#include "base/Text.h"
#include "platform/Clock.h"

namespace Console {

namespace {
std::tm LocalNow() { return LocalTime(std::time(nullptr)); }
}  // namespace

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  Platform::LocalTimeOf(time, local);
  return local;
}

std::string DateTimeStamp(const std::string& timeSeparator, const std::tm& t) {
  return DateStamp(t) + Base::Format(" %02d%s%02d%s%02d", t.tm_hour, timeSeparator.c_str(), t.tm_min,
                                    timeSeparator.c_str(), t.tm_sec);
}

std::string DateTimeStamp(const std::string& timeSeparator) {
  return DateTimeStamp(timeSeparator, LocalNow());
}

std::string DateStamp(const std::tm& t) {
  // tm_year counts years from 1900 and tm_mon counts months from 0, hence the added 1900 and 1.
  return Base::Format("%04d.%02d.%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string DateStamp() { return DateStamp(LocalNow()); }

}  // namespace Console
