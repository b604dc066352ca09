#include "ui/Icons.h"

#include <QString>

// The resources sit in a static library; nothing else references them, so the
// linker would drop them unless they are registered by name.
static void RegisterIconResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(icons);
    return true;
  }();
  (void)registered;
}

namespace Ui {
namespace {

QString BaseName(ToolbarImage image) {
  switch (image) {
    case ToolbarImage::Start:
      return QStringLiteral("start");
    case ToolbarImage::Stop:
      return QStringLiteral("stop");
    case ToolbarImage::Help:
      return QStringLiteral("help");
    case ToolbarImage::Options:
      return QStringLiteral("options");
    case ToolbarImage::Targets:
      return QStringLiteral("targets");
    case ToolbarImage::Update:
      return QStringLiteral("update");
  }
  return {};
}

QString ResourcePath(ToolbarImage image, bool disabled, bool doubleSize = false) {
  return QStringLiteral(":/icons/") + BaseName(image) +
         (disabled ? QStringLiteral("_disabled") : QString()) +
         (doubleSize ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
}

}  // namespace

QPixmap ToolbarPixmap(ToolbarImage image, bool disabled) {
  RegisterIconResources();
  return QPixmap(ResourcePath(image, disabled));
}

QIcon ToolbarIcon(ToolbarImage image) {
  RegisterIconResources();
  // The "@2x" drawings are added by hand: QIcon does not look for them
  // beside a resource path.
  const QSize one(ToolbarImageSize, ToolbarImageSize);
  QIcon icon;
  for (const auto mode : {QIcon::Normal, QIcon::Disabled}) {
    const bool disabled = mode == QIcon::Disabled;
    icon.addFile(ResourcePath(image, disabled), one, mode);
    icon.addFile(ResourcePath(image, disabled, true), one * 2, mode);
  }
  return icon;
}

QIcon AppIcon() {
  RegisterIconResources();
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/app.png"), QSize(256, 256));
  icon.addFile(QStringLiteral(":/icons/app_48.png"), QSize(48, 48));
  icon.addFile(QStringLiteral(":/icons/app_32.png"), QSize(32, 32));
  return icon;
}

}  // namespace Ui
