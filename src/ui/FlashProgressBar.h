#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace Ui {

// A thin animated progress bar: a flat bar in the bar colour over a dark,
// finely grained background, with a soft light band that sweeps along the
// filled part while there is something filled to show.
//
// Range and value behave like QProgressBar's: minimum 0, maximum 100, value 0
// at construction; a value outside the range is held at the nearer end, and
// stays held when the range later moves past it. Lowering the maximum below
// the minimum lowers the minimum with it (and raising the minimum above the
// maximum raises the maximum), so the range is never inverted. An empty range
// (minimum == maximum) paints as empty.
//
// The background grain: every pixel of the background colour is scaled by its
// own random intensity drawn uniformly from 4000..5000 and divided by the
// middle of that span (4500), i.e. a brightness variation of about +-11 %
// around the background colour. The grain is drawn once per size into a cached
// pixmap, so a repaint is a pixmap copy, one rectangle and one gradient.
//
// The sweep runs on a timer at about 30 frames per second only while the
// widget is visible and the value is above the minimum; it stops when hidden.
class TBGRAFlashProgressBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBarHeight = 11;
  static constexpr int kFrameIntervalMs = 33;
  static constexpr int kIntensityMin = 4000;
  static constexpr int kIntensityMax = 5000;

  explicit TBGRAFlashProgressBar(QWidget* parent = nullptr);

  int minimum() const { return m_minimum; }
  int maximum() const { return m_maximum; }
  int value() const { return m_value; }

  void setMinimum(int minimum);
  void setMaximum(int maximum);
  void setRange(int minimum, int maximum);
  void setValue(int value);

  QColor barColor() const { return m_barColor; }
  void setBarColor(const QColor& color);
  QColor backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(const QColor& color);

  // True while the sweep's timer runs.
  bool isFlashing() const { return m_timer.isActive(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void valueChanged(int value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int FilledWidth() const;
  void UpdateTimer();
  void RebuildBackground();
  void PaintFlash(QPainter& painter, int filledWidth) const;

  int m_minimum = 0;
  int m_maximum = 100;
  int m_value = 0;
  QColor m_barColor{0x66, 0xA3, 0xE2};
  QColor m_backgroundColor{0x2F, 0x2F, 0x2F};
  QPixmap m_background;
  QTimer m_timer;
  QElapsedTimer m_clock;
};

}  // namespace Ui
