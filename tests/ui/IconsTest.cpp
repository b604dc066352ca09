/*
 * Checks the toolbar artwork. Every image in kAll must load at ToolbarImageSize in both its normal
 * and disabled forms, and must be visibly drawn rather than blank. The disabled form must be a
 * grey copy of the same shape, and no two images may match. ToolbarIcon must carry exactly those
 * pixmaps, plus real drawings at double density. The helpers turn pixmaps into ARGB32 images and
 * measure them, counting a pixel as visible from alpha 16 up; a last test checks the application
 * icon's sizes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <array>

#include "ui/Icons.h"
#include "ui/TestApplication.h"

namespace {

constexpr std::array kAll = {Ui::ToolbarImage::Start,   Ui::ToolbarImage::Stop,
                             Ui::ToolbarImage::Help,    Ui::ToolbarImage::Options,
                             Ui::ToolbarImage::Targets, Ui::ToolbarImage::Update};

// Converting to ARGB32 puts every image in one format, so images can be compared with == and read
// pixel by pixel.
QImage Argb(const QPixmap& pixmap) {
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Largest spread between colour channels over the visible pixels: 0 for pure grey.
int MaxChroma(const QImage& image) {
  int chroma = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = image.pixel(x, y);
      // Pixels under alpha 16 are skipped, the same cut VisiblePixels uses, so both helpers
      // measure the same area.
      if (qAlpha(px) < 16) continue;
      const int hi = std::max({qRed(px), qGreen(px), qBlue(px)});
      const int lo = std::min({qRed(px), qGreen(px), qBlue(px)});
      chroma = std::max(chroma, hi - lo);
    }
  }
  return chroma;
}

int VisiblePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) >= 16 ? 1 : 0;
  return count;
}

class IconsTest : public ::testing::Test {
 protected:
  // One QApplication serves the whole suite, since pixmaps need a GUI application.
  static void SetUpTestSuite() { UiTest::EnsureApp(); }
};

TEST_F(IconsTest, EveryToolbarImageLoadsAtItsSizeInBothLists) {
  for (const auto image : kAll) {
    for (const bool disabled : {false, true}) {
      SCOPED_TRACE(testing::Message() << "index " << int(image) << (disabled ? " disabled" : ""));
      const QPixmap pixmap = Ui::ToolbarPixmap(image, disabled);
      ASSERT_FALSE(pixmap.isNull());
      EXPECT_EQ(pixmap.size(), QSize(Ui::ToolbarImageSize, Ui::ToolbarImageSize));
      // A drawing, not an empty square: a fair share of it is visible.
      EXPECT_GT(VisiblePixels(Argb(pixmap)), 150);
    }
  }
}

TEST_F(IconsTest, DisabledFormsAreGreyVersionsOfTheirOwnImage) {
  for (const auto image : kAll) {
    SCOPED_TRACE(testing::Message() << "index " << int(image));
    const QImage normal = Argb(Ui::ToolbarPixmap(image, false));
    const QImage disabled = Argb(Ui::ToolbarPixmap(image, true));
    EXPECT_NE(normal, disabled);
    // On the 0 to 255 channel scale, the normal form must show a spread above 60, while the
    // disabled form may differ between channels by 2 at most.
    EXPECT_GT(MaxChroma(normal), 60) << "normal image carries its colour";
    EXPECT_LE(MaxChroma(disabled), 2) << "disabled image is grey";
    // Same shape: the visible areas match closely.
    EXPECT_NEAR(VisiblePixels(disabled), VisiblePixels(normal), VisiblePixels(normal) / 10);
  }
}

TEST_F(IconsTest, ImagesAreDistinct) {
  // Compares every pair of the six images (15 pairs) in their normal form, since ToolbarPixmap is
  // called without the disabled flag.
  for (size_t i = 0; i < kAll.size(); ++i)
    for (size_t j = i + 1; j < kAll.size(); ++j)
      EXPECT_NE(Argb(Ui::ToolbarPixmap(kAll[i])), Argb(Ui::ToolbarPixmap(kAll[j])))
          << "indices " << i << " and " << j;
}

TEST_F(IconsTest, ToolbarIconShowsTheDrawnDisabledForm) {
  for (const auto image : kAll) {
    SCOPED_TRACE(testing::Message() << "index " << int(image));
    const QIcon icon = Ui::ToolbarIcon(image);
    const QSize size(Ui::ToolbarImageSize, Ui::ToolbarImageSize);
    // The icon's Normal and Disabled modes must be exactly the drawn pixmaps, not a greyed version
    // that Qt would make by itself.
    EXPECT_EQ(Argb(icon.pixmap(size, QIcon::Normal)), Argb(Ui::ToolbarPixmap(image, false)));
    EXPECT_EQ(Argb(icon.pixmap(size, QIcon::Disabled)), Argb(Ui::ToolbarPixmap(image, true)));
  }
}

TEST_F(IconsTest, ToolbarIconHasSharpDrawingsForDoubleDensity) {
  for (const auto image : kAll) {
    SCOPED_TRACE(testing::Message() << "index " << int(image));
    const QIcon icon = Ui::ToolbarIcon(image);
    const QSize size(Ui::ToolbarImageSize, Ui::ToolbarImageSize);
    for (const auto mode : {QIcon::Normal, QIcon::Disabled}) {
      // Asking for the logical size at device pixel ratio 2 must give a pixmap twice as wide and
      // tall in real pixels.
      const QPixmap pixmap = icon.pixmap(size, 2.0, mode);
      EXPECT_EQ(pixmap.size(), size * 2);
      // Drawn, not enlarged: an enlarged 48-pixel image has no detail finer
      // than 2 x 2 blocks; a real drawing differs from its own block copy.
      const QImage sharp = Argb(pixmap);
      const QImage blocky = sharp.scaled(size).scaled(size * 2);
      EXPECT_NE(sharp, blocky);
      // Greyness follows the mode at double density too: only the disabled form stays within a
      // chroma of 2.
      EXPECT_EQ(MaxChroma(sharp) <= 2, mode == QIcon::Disabled);
    }
  }
}

TEST_F(IconsTest, AppIconHasItsSizes) {
  const QIcon icon = Ui::AppIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  // Squares of 256, 48 and 32 pixels must each be among the icon's sizes; other sizes may also be
  // present.
  for (const int side : {256, 48, 32}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

}  // namespace
