// The window hands the worker's lines to the console a whole hand-over at a time.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QSpinBox>
#include <QTextDocument>
#include <algorithm>
#include <numeric>

#include "FormMainHarness.h"
#include "ui/ConsoleView.h"

namespace {

using UiTest::Harness;
using UiTest::WaitFor;

TEST(FormMainConsole, AHandOverReachesTheViewInOneGo) {
  Harness h;
  h.FakeMtr("problem.json");
  auto w = h.MakeWindow();
  w->seSnt->setValue(5);
  w->cbCheckPubHosts->setChecked(false);
  w->cgTracert->item(1)->setCheckState(Qt::Unchecked);

  // Lines added to the page by each change of its document.
  std::vector<int> added;
  int shown = w->HtmlViewer->LineCount();
  QObject::connect(w->HtmlViewer->document(), &QTextDocument::contentsChange, [&] {
    added.push_back(w->HtmlViewer->LineCount() - shown);
    shown = w->HtmlViewer->LineCount();
  });
  const size_t linesBefore = w->Log().Lines().size();
  w->tbtnStartStopClick();
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));

  const int linesOfTheRun = static_cast<int>(w->Log().Lines().size() - linesBefore);
  EXPECT_EQ(std::accumulate(added.begin(), added.end(), 0), linesOfTheRun);
  // The target's block (its header, the hop table, the problem lines) is one change.
  ASSERT_FALSE(added.empty());
  EXPECT_GE(*std::max_element(added.begin(), added.end()), 10);
  EXPECT_LT(added.size() * 3, static_cast<size_t>(linesOfTheRun)) << linesOfTheRun << " lines";
}

}  // namespace
