/*
 * Draws a progress bar widget whose setters clamp the value into an ordered range, then call
 * UpdateTimer and request a repaint. paintEvent copies a cached grain pixmap, rebuilt only when it
 * was reset or the widget's size differs from it, fills the done part with the bar colour, and
 * adds the light band while the timer runs. The timer only triggers repaints; the band's place
 * comes from m_clock, so late or dropped ticks do not slow the sweep. Show, hide and value changes
 * all pass through UpdateTimer, which starts or stops the timer and restarts the clock.
 */
#include "ui/FlashProgressBar.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace Ui {
namespace {

// The band travels at a fixed speed in pixels, so a long bar does not flash
// faster than a short one, then rests a moment before the next sweep.
constexpr double kSweepPixelsPerSecond = 420.0;
constexpr double kRestSeconds = 0.7;
constexpr int kMinBandWidth = 24;
constexpr int kMaxBandWidth = 160;
constexpr int kBandAlpha = 110;

}  // namespace

TBGRAFlashProgressBar::TBGRAFlashProgressBar(QWidget* parent) : QWidget(parent) {
  m_timer.setInterval(kFrameIntervalMs);
  m_timer.setTimerType(Qt::CoarseTimer);
  connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The background pixmap always covers the whole widget, so Qt need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TBGRAFlashProgressBar::setMinimum(int minimum) {
  setRange(minimum, std::max(m_maximum, minimum));
}

void TBGRAFlashProgressBar::setMaximum(int maximum) {
  setRange(std::min(m_minimum, maximum), maximum);
}

void TBGRAFlashProgressBar::setRange(int minimum, int maximum) {
  m_minimum = minimum;
  m_maximum = std::max(minimum, maximum);
  // Example: range 0..100 holding 80, then setRange(0, 50) holds 50 and emits valueChanged(50).
  const int held = std::clamp(m_value, m_minimum, m_maximum);
  const bool changed = held != m_value;
  m_value = held;
  UpdateTimer();
  update();
  if (changed) emit valueChanged(m_value);
}

void TBGRAFlashProgressBar::setValue(int value) {
  const int held = std::clamp(value, m_minimum, m_maximum);
  // setValue(150) on a bar already at 100 clamps to 100 and emits nothing.
  if (held == m_value) return;
  m_value = held;
  UpdateTimer();
  update();
  emit valueChanged(m_value);
}

void TBGRAFlashProgressBar::setBarColor(const QColor& color) {
  m_barColor = color;
  update();
}

void TBGRAFlashProgressBar::setBackgroundColor(const QColor& color) {
  m_backgroundColor = color;
  m_background = QPixmap();
  update();
}

QSize TBGRAFlashProgressBar::sizeHint() const { return {100, kBarHeight}; }

QSize TBGRAFlashProgressBar::minimumSizeHint() const { return {10, kBarHeight}; }

int TBGRAFlashProgressBar::FilledWidth() const {
  // 64-bit so the span and done * width cannot overflow; value 25 in 0..100 on a 200-pixel bar
  // gives 50.
  const qint64 span = qint64(m_maximum) - m_minimum;
  if (span <= 0) return 0;
  const qint64 done = qint64(m_value) - m_minimum;
  return int(done * width() / span);
}

void TBGRAFlashProgressBar::UpdateTimer() {
  const bool wanted = isVisible() && m_value > m_minimum;
  if (wanted == m_timer.isActive()) return;
  if (wanted) {
    // Restarting the clock makes the first sweep begin at the left edge.
    m_clock.start();
    m_timer.start();
  } else {
    m_timer.stop();
  }
}

void TBGRAFlashProgressBar::RebuildBackground() {
  const qreal ratio = devicePixelRatioF();
  // Physical pixels, so each device pixel gets its own shade.
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (pixels.isEmpty()) {
    m_background = QPixmap();
    return;
  }
  // Every intensity of the span maps to one shade; the pixels pick shades.
  constexpr int middle = (kIntensityMin + kIntensityMax) / 2;
  constexpr int shadeCount = kIntensityMax - kIntensityMin + 1;
  std::array<QRgb, shadeCount> shades{};
  for (int i = 0; i < shadeCount; ++i) {
    const int intensity = kIntensityMin + i;
    auto scaled = [&](int channel) {
      // Adds middle / 2 to round; channel 47 gives 42 at intensity 4000 and 52 at 5000, capped at
      // 255 for bright colours.
      return std::min(255, (channel * intensity + middle / 2) / middle);
    };
    shades[size_t(i)] = qRgb(scaled(m_backgroundColor.red()), scaled(m_backgroundColor.green()),
                             scaled(m_backgroundColor.blue()));
  }
  QImage image(pixels, QImage::Format_RGB32);
  std::vector<quint32> draws(size_t(image.width()));
  // Seeded once from the global generator, which locks on every call.
  QRandomGenerator random(QRandomGenerator::global()->generate());
  for (int y = 0; y < image.height(); ++y) {
    random.fillRange(draws.data(), draws.size());
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = shades[draws[size_t(x)] % shadeCount];
  }
  m_background = QPixmap::fromImage(image);
  // Draws at the widget's logical size on high-density screens.
  m_background.setDevicePixelRatio(ratio);
}

void TBGRAFlashProgressBar::PaintFlash(QPainter& painter, int filledWidth) const {
  // Filled 200 gives a 50-pixel band; 40 gives 24; 1000 gives 160.
  const int band = std::clamp(filledWidth / 4, kMinBandWidth, kMaxBandWidth);
  const double travel = filledWidth + band;
  const double sweepSeconds = travel / kSweepPixelsPerSecond;
  const double period = sweepSeconds + kRestSeconds;
  // Filled 200: travel 250, sweep about 0.6 s, period about 1.3 s; the rest of each period draws
  // no band.
  const double t = std::fmod(m_clock.elapsed() / 1000.0, period);
  if (t >= sweepSeconds) return;
  // Starts a full band left of zero, so the band slides in and leaves past the filled end.
  const double left = t * kSweepPixelsPerSecond - band;

  // A bell-shaped band: alpha follows a raised cosine from edge to middle.
  QLinearGradient gradient(left, 0, left + band, 0);
  constexpr int kStops = 8;
  for (int i = 0; i <= kStops; ++i) {
    const double at = double(i) / kStops;
    // Weight is 0 at both edges and 1 at the middle, where alpha reaches kBandAlpha.
    const double weight = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * at);
    gradient.setColorAt(at, QColor(255, 255, 255, int(std::lround(kBandAlpha * weight))));
  }
  // Keeps the band off the unfilled background.
  painter.setClipRect(0, 0, filledWidth, height());
  painter.fillRect(QRectF(left, 0, band, height()), gradient);
  painter.setClipping(false);
}

void TBGRAFlashProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A null pixmap here also follows a colour change.
  if (m_background.isNull() || m_background.deviceIndependentSize().toSize() != size()) {
    RebuildBackground();
  }
  painter.drawPixmap(0, 0, m_background);
  const int filled = FilledWidth();
  if (filled <= 0) return;
  painter.fillRect(0, 0, filled, height(), m_barColor);
  if (m_timer.isActive()) PaintFlash(painter, filled);
}

void TBGRAFlashProgressBar::resizeEvent(QResizeEvent* event) {
  // Drawn again at the next paint, so a burst of layout resizes costs one grain.
  m_background = QPixmap();
  QWidget::resizeEvent(event);
}

void TBGRAFlashProgressBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // isVisible already holds the new state, so the sweep starts or stops here.
  UpdateTimer();
}

void TBGRAFlashProgressBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  UpdateTimer();
}

}  // namespace Ui
