// Draws the toolbar images and the program icon of the window as PNG files.
// Built and run by make_icons.sh; the PNGs it writes are committed and compiled
// in through icons.qrc, so the program itself never runs this code.
//
// Style: flat glyphs on a transparent ground, meant for the dark toolbar
// (#2F2F2F and darker): round caps and joins, one stroke weight, the blue
// accent for tools, green for start and red for stop. Disabled forms are the
// same drawings turned grey, flattened towards a middle grey and faded.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QTransform>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

namespace {

constexpr int kTool = 48;

const QColor kBlue(0x66, 0xA3, 0xE2);
const QColor kBlueLight(0xA8, 0xCC, 0xF2);
const QColor kGreen(0x4C, 0xC4, 0x6B);
const QColor kGreenLight(0x8F, 0xE0, 0xA4);
const QColor kRed(0xE5, 0x53, 0x4B);
const QColor kRedLight(0xF2, 0x93, 0x8D);

QPen Stroke(const QColor& color, qreal width) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPointF Polar(QPointF centre, qreal radius, qreal degrees) {
  const qreal a = degrees * std::numbers::pi / 180.0;
  return {centre.x() + radius * std::cos(a), centre.y() - radius * std::sin(a)};
}

void DrawStart(QPainter& p) {
  // A play triangle with softened corners: the outline is stroked with a round
  // join in the fill colour.
  QPainterPath tri;
  tri.moveTo(17, 10);
  tri.lineTo(39, 24);
  tri.lineTo(17, 38);
  tri.closeSubpath();
  p.setPen(Stroke(kGreen, 6));
  p.setBrush(kGreen);
  p.drawPath(tri);
}

void DrawStop(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kRed);
  p.drawRoundedRect(QRectF(10, 10, 28, 28), 5, 5);
}

void DrawHelp(QPainter& p) {
  const QPointF c(24, 24);
  p.setPen(Stroke(kBlue, 3.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, 19.5, 19.5);

  // The question mark: a hook drawn as an arc into a short stem, then a dot.
  QPainterPath hook;
  hook.moveTo(Polar(QPointF(24, 19), 6.5, 160));
  hook.arcTo(QRectF(24 - 6.5, 19 - 6.5, 13, 13), 160, -230);
  hook.quadTo(QPointF(24, 25.5), QPointF(24, 28.5));
  p.setPen(Stroke(kBlueLight, 4.2));
  p.drawPath(hook);
  p.setPen(Qt::NoPen);
  p.setBrush(kBlueLight);
  p.drawEllipse(QPointF(24, 35), 2.6, 2.6);
}

QPainterPath Gear(QPointF c, qreal outer, qreal root, int teeth, qreal hole) {
  // Trapezoid teeth: each tooth's top is narrower than its base.
  QPainterPath gear;
  const qreal step = 360.0 / teeth;
  const qreal baseHalf = step * 0.27;
  const qreal topHalf = step * 0.17;
  for (int i = 0; i < teeth; ++i) {
    const qreal mid = 90 + i * step;
    const QPointF a = Polar(c, root, mid - baseHalf - step * 0.0);
    const QPointF b = Polar(c, outer, mid - topHalf);
    const QPointF d = Polar(c, outer, mid + topHalf);
    const QPointF e = Polar(c, root, mid + baseHalf);
    if (i == 0)
      gear.moveTo(a);
    else
      gear.lineTo(a);
    gear.lineTo(b);
    gear.lineTo(d);
    gear.lineTo(e);
    // The valley between teeth follows the root circle.
    const QPointF next = Polar(c, root, mid + step - baseHalf);
    const qreal fromDeg = mid + baseHalf;
    const qreal span = step - 2 * baseHalf;
    gear.arcTo(QRectF(c.x() - root, c.y() - root, 2 * root, 2 * root), fromDeg, span);
    (void)next;
  }
  gear.closeSubpath();
  QPainterPath inner;
  inner.addEllipse(c, hole, hole);
  return gear.subtracted(inner);
}

void DrawOptions(QPainter& p) {
  const QPointF c(24, 24);
  p.setPen(Stroke(kBlue, 1.5));
  p.setBrush(kBlue);
  p.drawPath(Gear(c, 20, 15, 8, 7));
}

void DrawTargets(QPainter& p) {
  const QPointF c(24, 24);
  p.setBrush(Qt::NoBrush);
  p.setPen(Stroke(kBlue, 3.5));
  p.drawEllipse(c, 15, 15);
  p.setPen(Stroke(kBlueLight, 3));
  p.drawEllipse(c, 7.5, 7.5);
  // Cross hairs reach past the ring and stop short of the inner ring.
  p.setPen(Stroke(kBlue, 3.5));
  p.drawLine(QPointF(24, 3), QPointF(24, 12));
  p.drawLine(QPointF(24, 36), QPointF(24, 45));
  p.drawLine(QPointF(3, 24), QPointF(12, 24));
  p.drawLine(QPointF(36, 24), QPointF(45, 24));
  p.setPen(Qt::NoPen);
  p.setBrush(kRed);
  p.drawEllipse(c, 3.2, 3.2);
}

void ArrowHead(QPainter& p, QPointF tip, qreal directionDeg, qreal size, const QColor& color) {
  // A filled head pointing along directionDeg (screen angle, y up).
  const QPointF back1 = Polar(tip, size, directionDeg + 180 - 32);
  const QPointF back2 = Polar(tip, size, directionDeg + 180 + 32);
  QPainterPath head;
  head.moveTo(tip);
  head.lineTo(back1);
  head.lineTo(back2);
  head.closeSubpath();
  p.setPen(Stroke(color, 2));
  p.setBrush(color);
  p.drawPath(head);
}

void DrawUpdate(QPainter& p) {
  const QPointF c(24, 24);
  const qreal r = 17;
  const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
  p.setBrush(Qt::NoBrush);
  p.setPen(Stroke(kBlue, 3.6));
  // Two arcs chasing each other clockwise, each ending in a head.
  p.drawArc(box, int(105 * 16), int(-125 * 16));
  p.drawArc(box, int(285 * 16), int(-125 * 16));
  // Clockwise, the tangent at angle a points to a - 90 degrees; the head's tip
  // runs a little past the arc's end so the stroke's cap hides under it.
  ArrowHead(p, Polar(c, r, -20 - 14), -20 - 90 - 10, 10, kBlue);
  ArrowHead(p, Polar(c, r, 160 - 14), 160 - 90 - 10, 10, kBlue);
  // The download arrow in the middle.
  p.setPen(Stroke(kGreen, 3.6));
  p.drawLine(QPointF(24, 15), QPointF(24, 29));
  p.drawLine(QPointF(18.5, 24), QPointF(24, 30));
  p.drawLine(QPointF(29.5, 24), QPointF(24, 30));
}

// The program icon, drawn on a 256-unit grid and scaled to the wanted size:
// a rounded dark tile with a route of hops climbing to a target, the last
// hop marked as reached.
// Small sizes drop the signal rings and thicken the route so it still reads.
void DrawApp(QPainter& p, int size) {
  const bool small = size <= 48;
  p.scale(size / 256.0, size / 256.0);
  const QRectF tile(8, 8, 240, 240);
  QLinearGradient ground(0, 8, 0, 248);
  ground.setColorAt(0, QColor(0x2C, 0x3B, 0x4D));
  ground.setColorAt(1, QColor(0x15, 0x1D, 0x27));
  p.setPen(QPen(QColor(0x44, 0x5A, 0x73), 4));
  p.setBrush(ground);
  p.drawRoundedRect(tile, 52, 52);

  // Faint rings of a signal around the target, kept inside the tile.
  const QPointF target(180, 76);
  QPainterPath inside;
  inside.addRoundedRect(tile.adjusted(6, 6, -6, -6), 46, 46);
  p.setClipPath(inside);
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < (small ? 0 : 2); ++i) {
    QColor ring = kGreen;
    ring.setAlpha(i == 0 ? 110 : 55);
    p.setPen(Stroke(ring, 7));
    const qreal rr = 42 + i * 22;
    p.drawArc(QRectF(target.x() - rr, target.y() - rr, 2 * rr, 2 * rr), int(-60 * 16),
              int(150 * 16));
  }

  p.setClipping(false);

  const QPointF hops[] = {{62, 196}, {112, 166}, {92, 116}, {146, 98}, target};
  QPainterPath route;
  route.moveTo(hops[0]);
  for (const QPointF& h : hops) route.lineTo(h);
  p.setPen(Stroke(kBlue, small ? 22 : 14));
  p.drawPath(route);

  const QColor rim(0x15, 0x1D, 0x27);
  const qreal node = small ? 20 : 15;
  p.setPen(QPen(rim, small ? 8 : 6));
  for (int i = 0; i < 4; ++i) {
    if (small && (i == 1 || i == 3)) continue;
    p.setBrush(i == 0 ? QColor(0xF2, 0xF5, 0xF8) : kBlueLight);
    p.drawEllipse(hops[i], node, node);
  }
  p.setBrush(kGreen);
  p.drawEllipse(target, small ? 32 : 25, small ? 32 : 25);
  p.setBrush(QColor(0xF2, 0xF5, 0xF8));
  p.setPen(Qt::NoPen);
  p.drawEllipse(target, small ? 11 : 9, small ? 11 : 9);
}

QImage Canvas(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QImage Render(int size, const std::function<void(QPainter&)>& draw) {
  QImage image = Canvas(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  p.end();
  return image;
}

// Grey, flattened towards middle grey and faded: reads as "not now" on a dark
// toolbar without vanishing.
QImage Disabled(const QImage& source) {
  QImage image = source.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = line[x];
      const int alpha = qAlpha(px);
      if (alpha == 0) continue;
      const double luma = 0.299 * qRed(px) + 0.587 * qGreen(px) + 0.114 * qBlue(px);
      const int grey = int(std::lround(0x84 + (luma - 0x90) * 0.35));
      line[x] = qRgba(grey, grey, grey, int(std::lround(alpha * 0.6)));
    }
  }
  return image;
}

bool Save(const QImage& image, const QString& dir, const QString& name) {
  const QString path = dir + QLatin1Char('/') + name;
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  struct Tool {
    const char* name;
    void (*draw)(QPainter&);
  };
  const Tool tools[] = {{"start", DrawStart},     {"stop", DrawStop},       {"help", DrawHelp},
                        {"options", DrawOptions}, {"targets", DrawTargets}, {"update", DrawUpdate}};
  bool ok = true;
  // Each tool image also at twice the size, under Qt's "@2x" name, so a
  // high-density screen gets a sharp drawing instead of an enlarged one.
  for (const Tool& tool : tools) {
    for (int scale : {1, 2}) {
      const QImage normal = Render(kTool * scale, [&](QPainter& p) {
        p.scale(scale, scale);
        tool.draw(p);
      });
      const QString suffix = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png");
      const QString base = QString::fromLatin1(tool.name);
      ok = Save(normal, dir, base + suffix) && ok;
      ok = Save(Disabled(normal), dir, base + QStringLiteral("_disabled") + suffix) && ok;
    }
  }
  for (int size : {256, 48, 32}) {
    const QImage app = Render(size, [size](QPainter& p) { DrawApp(p, size); });
    const QString name =
        size == 256 ? QStringLiteral("app.png") : QStringLiteral("app_%1.png").arg(size);
    ok = Save(app, dir, name) && ok;
  }
  return ok ? 0 : 1;
}
