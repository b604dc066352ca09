#include "ui/Icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QString>
#include <vector>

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

// An icon made of drawings of known sizes that are read only when first asked for:
// the window shows at start-up only a few of the drawings it holds (no disabled form,
// no double-density form on an ordinary screen), and reading the others would delay
// its first showing.
class DrawingsIconEngine : public QIconEngine {
 public:
  void Add(const QString& path, int side, QIcon::Mode mode) {
    m_drawings.push_back({path, QSize(side, side), mode, {}});
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    Drawing* best = Best(size, mode);
    if (best == nullptr) return {};
    if (best->pixmap.isNull()) best->pixmap = QPixmap(best->path);
    if (best->size.width() <= size.width() && best->size.height() <= size.height())
      return best->pixmap;
    // Never larger than asked, like Qt's own icons.
    return best->pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap drawing = pixmap(rect.size() * ratio, mode, state);
    drawing.setDevicePixelRatio(ratio);
    const QSizeF shown = drawing.deviceIndependentSize();
    painter->drawPixmap(QRectF(QPointF(rect.x() + (rect.width() - shown.width()) / 2,
                                       rect.y() + (rect.height() - shown.height()) / 2),
                               shown),
                        drawing, QRectF(drawing.rect()));
  }

  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    const Drawing* best = Best(size, mode);
    if (best == nullptr) return {};
    return best->size.boundedTo(size);
  }

  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const Drawing& d : m_drawings)
      if (d.mode == mode) sizes.push_back(d.size);
    return sizes;
  }

  bool isNull() override { return m_drawings.empty(); }
  QString key() const override { return QStringLiteral("mtrkorvane-drawings"); }
  QIconEngine* clone() const override { return new DrawingsIconEngine(*this); }

 private:
  struct Drawing {
    QString path;
    QSize size;
    QIcon::Mode mode;
    QPixmap pixmap;  // read on first use
  };

  // The smallest drawing of the mode at least as large as asked for, else the largest;
  // a mode without drawings of its own (active, selected; disabled for the program
  // icon) takes the normal ones.
  Drawing* Best(const QSize& size, QIcon::Mode mode) {
    QIcon::Mode wanted = mode == QIcon::Disabled ? QIcon::Disabled : QIcon::Normal;
    if (availableSizes(wanted, QIcon::Off).isEmpty()) wanted = QIcon::Normal;
    Drawing* best = nullptr;
    for (Drawing& d : m_drawings) {
      if (d.mode != wanted) continue;
      const bool fits = d.size.width() >= size.width() && d.size.height() >= size.height();
      if (best == nullptr) {
        best = &d;
        continue;
      }
      const bool bestFits =
          best->size.width() >= size.width() && best->size.height() >= size.height();
      if (fits && (!bestFits || d.size.width() < best->size.width())) best = &d;
      if (!fits && !bestFits && d.size.width() > best->size.width()) best = &d;
    }
    return best;
  }

  std::vector<Drawing> m_drawings;
};

}  // namespace

QPixmap ToolbarPixmap(ToolbarImage image, bool disabled) {
  RegisterIconResources();
  return QPixmap(ResourcePath(image, disabled));
}

QIcon ToolbarIcon(ToolbarImage image) {
  RegisterIconResources();
  // The "@2x" drawings are added by hand: QIcon does not look for them
  // beside a resource path.
  auto* engine = new DrawingsIconEngine;
  for (const auto mode : {QIcon::Normal, QIcon::Disabled}) {
    const bool disabled = mode == QIcon::Disabled;
    engine->Add(ResourcePath(image, disabled), ToolbarImageSize, mode);
    engine->Add(ResourcePath(image, disabled, true), ToolbarImageSize * 2, mode);
  }
  return QIcon(engine);
}

QIcon AppIcon() {
  RegisterIconResources();
  auto* engine = new DrawingsIconEngine;
  engine->Add(QStringLiteral(":/icons/app.png"), 256, QIcon::Normal);
  engine->Add(QStringLiteral(":/icons/app_48.png"), 48, QIcon::Normal);
  engine->Add(QStringLiteral(":/icons/app_32.png"), 32, QIcon::Normal);
  return QIcon(engine);
}

}  // namespace Ui
