#pragma once

#include <QIcon>
#include <QPixmap>

// The toolbar images and the program icon, drawn for this program and compiled
// into the executable as Qt resources (icons.qrc; redrawn by icons/make_icons.sh).
namespace Ui {

// Indices of the two toolbar image lists (normal and disabled); the numbers are
// the image indices the toolbar buttons are known by.
enum class ToolbarImage { Start = 0, Stop = 1, Help = 2, Options = 3, Targets = 4, Update = 5 };

inline constexpr int ToolbarImageCount = 6;
// Side of every toolbar image, in pixels at 96 dots per inch.
inline constexpr int ToolbarImageSize = 48;

// One 48 x 48 image from the normal list, or from the disabled list (greyed,
// lower contrast) when `disabled` is set. Never null for a valid index.
QPixmap ToolbarPixmap(ToolbarImage image, bool disabled = false);

// The image as an icon whose Normal mode comes from the normal list and whose
// Disabled mode comes from the disabled list, so a disabled QToolButton shows
// the drawn disabled form instead of Qt's generated one. On screens with a
// device pixel ratio of 2 and more the icon takes 96 x 96 drawings of the same
// images. Set the button's iconSize to ToolbarImageSize x ToolbarImageSize.
QIcon ToolbarIcon(ToolbarImage image);

// The program's window icon (256, 48 and 32 pixel sizes).
QIcon AppIcon();

}  // namespace Ui
