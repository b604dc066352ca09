/*
 * Tests the flash progress bar widget through its public surface: how it clamps minimum, maximum
 * and value, its valueChanged signal, its height hints, when its sweep animation runs, and the
 * pixels it paints. Each test builds its own bar, so no state passes between tests. The suite only
 * needs the shared QApplication, which SetUpTestSuite makes before any widget exists. Painting is
 * checked by grabbing the widget into an image, which needs no shown window, while the sweep tests
 * show the bar and drive the event loop by hand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <climits>
#include <functional>
#include <vector>

#include "ui/FlashProgressBar.h"
#include "ui/TestApplication.h"

namespace {

using Bar = Ui::TBGRAFlashProgressBar;

// A fixture whose only job is to make sure one QApplication exists for the whole suite, since no
// widget can be built without one.
class FlashProgressBarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UiTest::EnsureApp(); }
};

// One table row: a name that SCOPED_TRACE shows on failure, the calls made on a fresh bar, and the
// minimum, maximum and value expected afterwards.
struct RangeCase {
  const char* name;
  std::function<void(Bar&)> steps;
  int minimum;
  int maximum;
  int value;
};

TEST_F(FlashProgressBarTest, ValueIsHeldInsideTheRange) {
  // Each row starts from a bar at 0..100 with value 0. The rows pin how conflicts resolve: a value
  // outside the range goes to the nearer end, a maximum set below the minimum pulls the minimum
  // down with it, a minimum set above the maximum pushes the maximum up, and setRange(40, 20) ends
  // as 40..40, so the minimum given wins.
  const RangeCase cases[] = {
      {"defaults", [](Bar&) {}, 0, 100, 0},
      {"inside", [](Bar& b) { b.setValue(42); }, 0, 100, 42},
      {"below minimum", [](Bar& b) { b.setValue(-5); }, 0, 100, 0},
      {"above maximum", [](Bar& b) { b.setValue(150); }, 0, 100, 100},
      {"maximum lowered under the value",
       [](Bar& b) {
         b.setValue(80);
         b.setMaximum(50);
       },
       0, 50, 50},
      {"minimum raised over the value",
       [](Bar& b) {
         b.setValue(20);
         b.setMinimum(60);
       },
       60, 100, 60},
      {"maximum equal to minimum",
       [](Bar& b) {
         // Once the span is empty at 0..0, any later value is held at 0, so 7 becomes 0.
         b.setValue(30);
         b.setMaximum(0);
         b.setValue(7);
       },
       0, 0, 0},
      {"maximum below minimum drags the minimum down",
       [](Bar& b) {
         b.setMinimum(10);
         // The maximum 5 lies below the minimum 10, so both become 5 and the later 9 is clamped to
         // 5.
         b.setMaximum(5);
         b.setValue(9);
       },
       5, 5, 5},
      {"minimum above maximum drags the maximum up",
       [](Bar& b) {
         b.setMinimum(150);
         b.setValue(200);
       },
       150, 150, 150},
      {"negative range, value inside",
       [](Bar& b) {
         b.setRange(-50, -10);
         b.setValue(-30);
       },
       -50, -10, -30},
      {"negative range, zero held at the top",
       [](Bar& b) {
         b.setRange(-50, -10);
         b.setValue(0);
       },
       -50, -10, -10},
      {"inverted range given at once",
       [](Bar& b) {
         b.setRange(40, 20);
         b.setValue(30);
       },
       40, 40, 40},
      {"whole int range",
       [](Bar& b) {
         // The width INT_MIN..INT_MAX does not fit in an int, so this row exercises clamping and
         // painting at the very ends of the type.
         b.setRange(INT_MIN, INT_MAX);
         b.setValue(INT_MAX);
       },
       INT_MIN, INT_MAX, INT_MAX},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bar for each row, so no earlier row's range carries over; the width gives painting a
    // nonzero area.
    Bar bar;
    bar.resize(200, Bar::kBarHeight);
    c.steps(bar);
    EXPECT_EQ(bar.minimum(), c.minimum);
    EXPECT_EQ(bar.maximum(), c.maximum);
    EXPECT_EQ(bar.value(), c.value);
    // Painting any of these states must be safe (no division by an empty span).
    EXPECT_FALSE(bar.grab().isNull());
  }
}

TEST_F(FlashProgressBarTest, ReportsEveryChangeOfTheHeldValueOnce) {
  Bar bar;
  std::vector<int> seen;
  // Records each emitted value in order of emission.
  QObject::connect(&bar, &Bar::valueChanged, [&seen](int v) { seen.push_back(v); });
  bar.setValue(150);   // held at 100
  bar.setValue(100);   // no change
  bar.setMaximum(60);  // value follows the maximum
  bar.setMaximum(80);  // no change
  // Only 100 and 60 are emitted: setting the held value again, and raising the maximum above the
  // value, emit nothing, so the signal follows changes of the clamped value, not calls.
  EXPECT_EQ(seen, (std::vector<int>{100, 60}));
}

// Both hints are checked, so layouts that use either one give the bar the same height.
TEST_F(FlashProgressBarTest, SizeHintIsElevenPixelsHigh) {
  Bar bar;
  EXPECT_EQ(bar.sizeHint().height(), 11);
  EXPECT_EQ(bar.minimumSizeHint().height(), 11);
}

// The sweep runs only while three things hold together: the bar is visible, the range is not
// empty, and the value is above the minimum. Each block below breaks one of these and then
// restores it.
TEST_F(FlashProgressBarTest, SweepRunsOnlyWhileVisibleWithSomethingFilled) {
  Bar bar;
  bar.resize(200, Bar::kBarHeight);
  bar.setValue(30);
  EXPECT_FALSE(bar.isFlashing()) << "hidden";

  bar.show();
  EXPECT_TRUE(bar.isFlashing());

  bar.setValue(0);
  EXPECT_FALSE(bar.isFlashing()) << "nothing filled";
  bar.setValue(1);
  EXPECT_TRUE(bar.isFlashing());

  // A maximum of 0 also drags the value down to 0.
  bar.setMaximum(0);
  EXPECT_FALSE(bar.isFlashing()) << "empty range";
  // Raising the maximum again does not bring back the earlier value, which was clamped to 0, so
  // the value is set once more.
  bar.setMaximum(100);
  bar.setValue(50);
  EXPECT_TRUE(bar.isFlashing());

  bar.hide();
  EXPECT_FALSE(bar.isFlashing()) << "hidden again";
  bar.show();
  EXPECT_TRUE(bar.isFlashing()) << "shown again";
}

// Visibility comes here only from the parent window; show is never called on the bar itself, so
// the bar must follow its ancestors being shown and hidden.
TEST_F(FlashProgressBarTest, SweepFollowsTheWindowItSitsIn) {
  QWidget window;
  // The window becomes the bar's parent and deletes it when the window goes out of scope.
  auto* bar = new Bar(&window);
  bar->setGeometry(0, 0, 200, Bar::kBarHeight);
  bar->setValue(10);
  EXPECT_FALSE(bar->isFlashing()) << "window not shown yet";
  window.show();
  EXPECT_TRUE(bar->isFlashing());
  window.hide();
  EXPECT_FALSE(bar->isFlashing()) << "window hidden";
  window.show();
  EXPECT_TRUE(bar->isFlashing()) << "window shown again";
}

// The grain keeps every background pixel grey and within the intensity span
// around #2F2F2F (47 * 4000/4500 .. 47 * 5000/4500).
bool IsBackground(QRgb px) {
  return qRed(px) == qGreen(px) && qGreen(px) == qBlue(px) && qRed(px) >= 41 && qRed(px) <= 53;
}

TEST_F(FlashProgressBarTest, FilledPartIsBarColourAndTheRestIsGrainedBackground) {
  // The fill colour the bar must paint, compared pixel for pixel below.
  const QRgb barColour = qRgb(0x66, 0xA3, 0xE2);
  Bar bar;
  bar.resize(200, Bar::kBarHeight);
  bar.setValue(25);  // 50 of 200 pixels
  // grab renders without showing the widget; RGB32 makes pixel() return opaque values that can be
  // compared exactly.
  const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(image.size(), QSize(200, Bar::kBarHeight));

  int distinctShades = 0;
  int previous = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = image.pixel(x, y);
      // Columns 0..49 are the fill: 25 of the range 0..100 on 200 pixels gives 25 * 200 / 100 =
      // 50.
      if (x < 50) {
        ASSERT_EQ(px, barColour) << x << "," << y;
      } else {
        ASSERT_TRUE(IsBackground(px)) << x << "," << y << " " << std::hex << px;
        // Counts shade changes between consecutive background pixels in scan order, across rows as
        // well, so a flat fill would count one while grain counts many.
        if (qRed(px) != previous) ++distinctShades;
        previous = qRed(px);
      }
    }
  }
  // Over 150 columns times the bar height, more than 100 shade changes rules out a flat or nearly
  // flat background.
  EXPECT_GT(distinctShades, 100) << "the background carries its grain";

  // A bigger bar gets a grain of its own size, not a stretched or missing one.
  bar.resize(640, Bar::kBarHeight);
  // Value 0 leaves the whole width as background, so every column of row 5 can be checked.
  bar.setValue(0);
  const QImage wide = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int x = 0; x < wide.width(); ++x) ASSERT_TRUE(IsBackground(wide.pixel(x, 5))) << x;
}

TEST_F(FlashProgressBarTest, SweepPassesOverTheFilledPartAndOnlyLightensIt) {
  const QRgb barColour = qRgb(0x66, 0xA3, 0xE2);
  Bar bar;
  bar.resize(300, Bar::kBarHeight);
  // Value 100 of 100 fills all 300 columns, so every pixel of the row is fill that the sweep may
  // cross.
  bar.setValue(100);
  bar.show();
  ASSERT_TRUE(bar.isFlashing());
  // One sweep plus its rest lasts about 1.6 s on this width; wait for the band
  // for up to several of them, checking every frame that it only blends the
  // bar towards white.
  bool bandSeen = false;
  QElapsedTimer waited;
  waited.start();
  // Polls for at most 6 s; each pass processes pending events so the animation timer advances,
  // then grabs one frame.
  while (!bandSeen && waited.elapsed() < 6000) {
    QApplication::processEvents();
    const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = image.pixel(x, 5);
      // No channel may drop below the bar colour; blending towards white only raises channels, so
      // any darker pixel fails at once.
      ASSERT_GE(qRed(px), qRed(barColour)) << x;
      ASSERT_GE(qGreen(px), qGreen(barColour)) << x;
      ASSERT_GE(qBlue(px), qBlue(barColour)) << x;
      // A red channel more than 20 above the base is taken as the band being present in this
      // frame.
      if (qRed(px) > qRed(barColour) + 20) bandSeen = true;
    }
    // Sleeping one frame interval lets the sweep timer come due before the next processEvents.
    QThread::msleep(Bar::kFrameIntervalMs);
  }
  EXPECT_TRUE(bandSeen);
}

}  // namespace
