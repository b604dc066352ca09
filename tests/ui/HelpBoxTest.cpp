// The help box of the real dialogs, on the offscreen screen (800 x 600 here).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "app/CommandLine.h"
#include "ui/Dialogs.h"
#include "ui/TestApplication.h"

namespace {

// The whole help is taller than a small screen: the box keeps to the screen's available
// height with its button on it, and the text scrolls inside instead.
TEST(HelpBox, FitsTheScreenAndScrollsInside) {
  UiTest::EnsureApp();
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  std::string text = App::CommandLineHelpText(true, "https://reports.example.test");
  for (int i = 0; i < 3; ++i) text += text;  // taller than any screen
  bool inspected = false;
  QRect frame;
  int scrollRange = -1;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box) return;
    inspected = true;
    frame = box->geometry();
    if (auto* scroll = box->findChild<QScrollArea*>()) scrollRange = scroll->verticalScrollBar()->maximum();
    box->close();
  });
  Ui::MakeQtDialogs()->ShowHelp(nullptr, text);
  ASSERT_TRUE(inspected);
  EXPECT_LE(frame.height(), available.height());
  EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width()
                                         << "x" << frame.height();
  EXPECT_GT(scrollRange, 0);
}

}  // namespace
