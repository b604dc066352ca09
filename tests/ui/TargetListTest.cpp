// The list of trace objects is a check-list: a left click anywhere on an entry, or
// Space on the focused entry, toggles the entry's tick, exactly once.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTabWidget>
#include <QTest>

#include "FormMainHarness.h"

namespace {

using UiTest::Harness;

Qt::CheckState State(const Ui::TFormMain& w, int row) {
  return w.cgTracert->item(row)->checkState();
}

// A point on the entry's text (past the tick box), and one on its tick box.
QPoint OnText(const Ui::TFormMain& w, int row) {
  const QRect r = w.cgTracert->visualItemRect(w.cgTracert->item(row));
  const int textWidth =
      w.cgTracert->fontMetrics().horizontalAdvance(w.cgTracert->item(row)->text());
  // The text starts right after the tick box, some 20-26 pixels in.
  return QPoint(std::min(r.left() + 30 + textWidth / 2, r.right() - 4), r.center().y());
}
QPoint OnTickBox(const Ui::TFormMain& w, int row) {
  const QRect r = w.cgTracert->visualItemRect(w.cgTracert->item(row));
  return QPoint(r.left() + r.height() / 2 + 1, r.center().y());
}
QPoint PastTheText(const Ui::TFormMain& w, int row) {
  const QRect r = w.cgTracert->visualItemRect(w.cgTracert->item(row));
  return QPoint(r.right() - 4, r.center().y());
}

TEST(TargetList, ClickOrSpaceTogglesTheEntry) {
  Harness h;
  auto w = h.MakeWindow();
  w->show();
  w->pcMain->setCurrentIndex(2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QWidget* viewport = w->cgTracert->viewport();
  ASSERT_EQ(State(*w, 0), Qt::Checked);
  ASSERT_EQ(State(*w, 1), Qt::Checked);

  struct Step {
    const char* what;
    int row;
    bool toggles;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"left click on the text", 0, true,
       [&] { QTest::mouseClick(viewport, Qt::LeftButton, {}, OnText(*w, 0)); }},
      {"left click on the text again", 0, true,
       [&] { QTest::mouseClick(viewport, Qt::LeftButton, {}, OnText(*w, 0)); }},
      {"left click on the entry past its text", 1, true,
       [&] { QTest::mouseClick(viewport, Qt::LeftButton, {}, PastTheText(*w, 1)); }},
      {"left click on the tick box", 1, true,
       [&] { QTest::mouseClick(viewport, Qt::LeftButton, {}, OnTickBox(*w, 1)); }},
      {"right click", 0, false,
       [&] { QTest::mouseClick(viewport, Qt::RightButton, {}, OnText(*w, 0)); }},
      {"Space on the focused entry", 1, true,
       [&] {
         w->cgTracert->setFocus();
         w->cgTracert->setCurrentRow(1);
         QTest::keyClick(w->cgTracert, Qt::Key_Space);
       }},
      {"Space again", 1, true, [&] { QTest::keyClick(w->cgTracert, Qt::Key_Space); }},
      {"click below the last entry", 1, false,
       [&] {
         const QRect last = w->cgTracert->visualItemRect(w->cgTracert->item(1));
         QTest::mouseClick(viewport, Qt::LeftButton, {},
                           QPoint(last.center().x(), last.bottom() + 30));
       }},
  };
  for (const Step& step : steps) {
    const Qt::CheckState before[] = {State(*w, 0), State(*w, 1)};
    step.act();
    const int other = 1 - step.row;
    const Qt::CheckState flipped = before[step.row] == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    EXPECT_EQ(State(*w, step.row), step.toggles ? flipped : before[step.row]) << step.what;
    EXPECT_EQ(State(*w, other), before[other]) << step.what;
  }
  // Toggling by hand decides what a run traces.
  w->miSelectAllClick();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, OnText(*w, 0));
  EXPECT_EQ(w->CheckedTargets(), std::vector<std::string>{App::Services().DefaultTargets[1]});
}

}  // namespace
