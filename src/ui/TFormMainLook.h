#pragma once
// What the window's layout files share, so that the pages keep the frame's spacing.
#include <QString>

namespace Ui {

// The space between the window's edge and its panels, and around the info texts.
constexpr int kBorder = 8;

// Hints keep the program's CR LF breaks; a tool tip breaks at LF.
inline QString Hint(const char* utf8) {
  return QString::fromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace Ui
