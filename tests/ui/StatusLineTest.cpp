// The texts of the bottom lines show whole the moment they are set, at the window's
// minimum size: no paint of a label ever shows a cut text, and the label's width is
// right already when the program blocks (the five-second wait after the last cycle).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QSpinBox>

#include "FormMainHarness.h"

namespace {

using UiTest::Harness;
using UiTest::Text;
using UiTest::WaitFor;

// Whether the label's text fits its place: the text's width within the label's
// contents, and the label within its panel.
bool Whole(const QLabel* label) {
  const int needed = label->fontMetrics().horizontalAdvance(label->text());
  const QWidget* panel = label->parentWidget();
  return needed <= label->contentsRect().width() &&
         panel->contentsRect().contains(label->geometry());
}

std::string Describe(const QLabel* label) {
  return label->objectName().toStdString() + " \"" + Text(label) + "\" needs " +
         std::to_string(label->fontMetrics().horizontalAdvance(label->text())) + " px, has " +
         std::to_string(label->contentsRect().width()) + " px at x " +
         std::to_string(label->geometry().x()) + " in a panel " +
         std::to_string(label->parentWidget()->contentsRect().width()) + " px wide";
}

// Records every paint of the watched labels that shows a cut text.
class CutTextWatch : public QObject {
 public:
  explicit CutTextWatch(const std::vector<QLabel*>& labels) {
    for (QLabel* label : labels) label->installEventFilter(this);
  }
  std::vector<std::string> Cut;
  int Paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* label = static_cast<QLabel*>(watched);
      ++Paints;
      if (!Whole(label)) Cut.push_back(Describe(label));
    }
    return false;
  }
};

// Looks at the window while the program blocks before it ends.
class WaitWatchingDialogs : public UiTest::RecordingDialogs {
 public:
  void WaitBeforeExit(int ms) override {
    RecordingDialogs::WaitBeforeExit(ms);
    if (OnWait) OnWait();
  }
  std::function<void()> OnWait;
};

std::vector<QLabel*> BottomLabels(const Ui::TFormMain& w) {
  return {w.LabelSRTTitle, w.LabelSRTAddress, w.LabelWarning, w.LabelCurrentHost, w.LabelWarning2};
}

TEST(StatusLine, TextsShowWholeAtTheMinimumSize) {
  Harness h;
  h.FakeMtr("problem.json");
  auto dialogs = std::make_shared<WaitWatchingDialogs>();
  h.Dialogs = dialogs;
  auto w = h.MakeWindow({"--count", "1", "--send-report-to",
                         "https://reports.mtrkorvane.example.test:8443/problems"});
  w->seSnt->setValue(5);
  w->cbCheckPubHosts->setChecked(false);
  w->cgTracert->item(1)->setCheckState(Qt::Unchecked);
  w->resize(w->minimumSize());
  CutTextWatch watch(BottomLabels(*w));

  std::string atWait;
  bool wholeAtWait = false;
  dialogs->OnWait = [&] {
    atWait = Text(w->LabelWarning);
    wholeAtWait = Whole(w->LabelWarning) && Whole(w->LabelWarning2);
    if (!wholeAtWait) ADD_FAILURE() << Describe(w->LabelWarning);
  };
  // The first show starts the one cycle; the last cycle ends in the wait.
  w->show();
  ASSERT_TRUE(WaitFor([&] { return !dialogs->Waits.empty(); }));
  EXPECT_EQ(w->size(), QSize(700, 600));
  EXPECT_EQ(atWait, "Проверка завершена [ цикл 1 из 1 ]");
  EXPECT_TRUE(wholeAtWait);
  EXPECT_EQ(Text(w->LabelWarning2), "  есть проблемы  ");
  EXPECT_TRUE(w->LabelWarning2->isVisible());

  // The longest texts of a long cycle run, each looked at right after it is set.
  auto& o = App::RunOptions();
  o.CycleCount = 1000;
  o.CyclesLeft = 1;
  o.PauseLeft = 86400;
  w->TimerCountRestartBySecondTimer();
  EXPECT_EQ(Text(w->LabelWarning),
            "Проверка завершена [ цикл 999 из 1000 ]. Следующий цикл через 86399 сек.");
  EXPECT_TRUE(Whole(w->LabelWarning)) << Describe(w->LabelWarning);
  o.CyclesLeft = 1000;
  for (int tick = 0; tick < 3; ++tick) {
    w->TimerWarningTimer();
    EXPECT_TRUE(Whole(w->LabelWarning)) << Describe(w->LabelWarning);
  }
  w->cbSendReport->setChecked(false);
  EXPECT_EQ(Text(w->LabelSRTAddress), "Отчёты не отправляются");
  EXPECT_TRUE(Whole(w->LabelSRTAddress)) << Describe(w->LabelSRTAddress);
  w->cbSendReport->setChecked(true);
  EXPECT_EQ(Text(w->LabelSRTAddress), "https://reports.mtrkorvane.example.test:8443/problems");
  EXPECT_TRUE(Whole(w->LabelSRTAddress)) << Describe(w->LabelSRTAddress);

  UiTest::Spin(100);
  EXPECT_GT(watch.Paints, 0);
  EXPECT_EQ(watch.Cut, std::vector<std::string>{});
}

}  // namespace
