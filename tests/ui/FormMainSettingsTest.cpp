// The configuration file of the window: what the controls write, what start-up reads,
// the window's bounds and state, and a file that cannot be written.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QSpinBox>

#include "FormMainHarness.h"

namespace {

using UiTest::Harness;
using UiTest::Text;

// Reads one key from the State group through a QSettings opened afresh on the path, so each call
// sees the file as it is at that moment; a missing key gives an empty string.
QString Stored(const std::string& file, const char* key) {
  QSettings s(QString::fromStdString(file), QSettings::IniFormat);
  return s.value(QStringLiteral("State/") + QString::fromUtf8(key)).toString();
}

// Tells an absent key apart from one stored as an empty value, which Stored alone cannot do.
bool Has(const std::string& file, const char* key) {
  QSettings s(QString::fromStdString(file), QSettings::IniFormat);
  return s.contains(QStringLiteral("State/") + QString::fromUtf8(key));
}

// Counts lines that contain part anywhere, so a line holding it twice still counts once; this lets
// a test prove a message appeared exactly once.
int CountLines(const Console::ConsoleLog& log, const std::string& part) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// With no file in the data folder the window starts from built-in values: 30 for the spin box,
// criterion 0 with loss thresholds 1 and 4, both boxes checked, and bounds 30,80 850x600.
TEST(FormMainSettings, DefaultsWithoutAFile) {
  Harness h;
  auto w = h.MakeWindow();
  EXPECT_EQ(w->seSnt->value(), 30);
  EXPECT_EQ(w->CriteriaIndex(), 0);
  EXPECT_TRUE(w->cbSendReport->isChecked());
  EXPECT_TRUE(w->cbCheckPubHosts->isChecked());
  EXPECT_EQ(w->pos(), QPoint(30, 80));
  EXPECT_EQ(w->size(), QSize(850, 600));
  EXPECT_FLOAT_EQ(App::RunOptions().LossLow, 1.0f);
  EXPECT_FLOAT_EQ(App::RunOptions().LossHigh, 4.0f);
  // Loading writes nothing back.
  EXPECT_FALSE(std::filesystem::exists(w->SettingsFile()));
}

// Each control writes its key at once, which the test shows by reading the file while the window
// is still open; the second window, built on the same Harness, reads that same file back.
TEST(FormMainSettings, EveryChangeIsWrittenAtOnceAndReadAfterARestart) {
  Harness h;
  {
    auto w = h.MakeWindow();
    const std::string file = w->SettingsFile();
    // Clicking criterion 1 stores index 1 and also moves the shared run options to the thresholds
    // 5 and 10.
    w->rgNetworkQualityCriteriaItems->button(1)->click();
    EXPECT_FLOAT_EQ(App::RunOptions().LossLow, 5.0f);
    EXPECT_FLOAT_EQ(App::RunOptions().LossHigh, 10.0f);
    EXPECT_EQ(Stored(file, "NetworkQualityCriteria"), QStringLiteral("1"));

    w->seSnt->setValue(77);
    EXPECT_EQ(Stored(file, "MaxSnt"), QStringLiteral("77"));

    // Unchecking the box also puts the no-reports text in the address label and clears SendReport
    // in the shared run options.
    w->cbSendReport->setChecked(false);
    EXPECT_EQ(Stored(file, "SendReport"), QStringLiteral("0"));
    EXPECT_EQ(Text(w->LabelSRTAddress), "Отчёты не отправляются");
    EXPECT_FALSE(App::RunOptions().SendReport);

    w->cbCheckPubHosts->setChecked(false);
    EXPECT_EQ(Stored(file, "CheckPubHosts"), QStringLiteral("0"));
    EXPECT_FALSE(App::RunOptions().CheckPubHosts);

    // The popup menu changes check states only; nothing is written.
    const std::string before = TestSupport::ReadFile(file);
    // Deselecting and then reselecting every target must leave the file byte for byte as it was,
    // so target check states are not settings.
    w->miDeSelectAllClick();
    EXPECT_TRUE(w->CheckedTargets().empty());
    w->miSelectAllClick();
    EXPECT_EQ(w->CheckedTargets().size(), 2u);
    EXPECT_EQ(TestSupport::ReadFile(file), before);
  }
  // LossLow is reset before the restart, so the 5.0 that follows can only come from criterion 1
  // being read from the file.
  App::RunOptions().LossLow = 1.0f;
  auto w = h.MakeWindow();
  EXPECT_EQ(w->CriteriaIndex(), 1);
  EXPECT_FLOAT_EQ(App::RunOptions().LossLow, 5.0f);
  EXPECT_EQ(w->seSnt->value(), 77);
  EXPECT_FALSE(w->cbSendReport->isChecked());
  EXPECT_FALSE(w->cbCheckPubHosts->isChecked());
  EXPECT_EQ(Text(w->LabelSRTAddress), "Отчёты не отправляются");

  // Checking the box again puts the default report address back in the label, taken from
  // App::Services.
  w->cbSendReport->setChecked(true);
  EXPECT_EQ(Text(w->LabelSRTAddress), App::Services().DefaultReportURL);
}

// Each row gives file content and what the controls must show: MaxSnt 1000 becomes 300 and 1
// becomes 5, an unparsable or overflowing MaxSnt gives 30, an invalid criterion gives 0, and
// SendReport counts as unchecked only when it is 0.
TEST(FormMainSettings, StoredValuesOutsideTheirRanges) {
  struct Case {
    const char* content;
    int maxSnt;
    int criterion;
    bool sendReport;
  };
  const Case cases[] = {
      {"[State]\nMaxSnt=1000\nNetworkQualityCriteria=7\n", 300, 0, true},
      {"[State]\nMaxSnt=1\nNetworkQualityCriteria=-1\nSendReport=5\n", 5, 0, true},
      {"[State]\nMaxSnt=99999999999\nNetworkQualityCriteria=x\nSendReport=abc\n", 30, 0, true},
      {"[State]\nMaxSnt=120\nNetworkQualityCriteria=2\nSendReport=0\n", 120, 2, false},
  };
  for (const Case& c : cases) {
    Harness h;
    // The folder and file exist before the window is made, so MakeWindow loads this content.
    std::filesystem::create_directories(h.DataDir());
    TestSupport::WriteFile(h.DataDir() + "mtrkorvane.conf", c.content);
    auto w = h.MakeWindow();
    EXPECT_EQ(w->seSnt->value(), c.maxSnt) << c.content;
    EXPECT_EQ(w->CriteriaIndex(), c.criterion) << c.content;
    EXPECT_EQ(w->cbSendReport->isChecked(), c.sendReport) << c.content;
    // The expected thresholds come from App::CriterionThresholds for the expected index, so the
    // loss level must follow the corrected criterion, not the raw stored number.
    float low = 0, high = 0;
    App::CriterionThresholds(c.criterion, low, high);
    EXPECT_FLOAT_EQ(App::RunOptions().LossLow, low) << c.content;
    // The held value is not written back by loading.
    EXPECT_EQ(TestSupport::ReadFile(h.DataDir() + "mtrkorvane.conf"), c.content);
  }
}

// Maximising writes no bounds, and going back to normal writes the normal ones. Closing while
// maximised keeps them and stores WindowState 2. The next window takes the bounds back and
// maximises only when ShowInStoredState is called.
TEST(FormMainSettings, MaximisedWritesNoBoundsAndComesBackMaximised) {
  Harness h;
  std::string file;
  {
    auto w = h.MakeWindow();
    file = w->SettingsFile();
    w->move(100, 120);
    w->resize(800, 640);
    w->ShowInStoredState();
    UiTest::Spin(50);
    w->showMaximized();
    UiTest::WaitFor([&] { return w->isMaximized(); }, 2000);
    // The Left key must be absent altogether, not merely unchanged.
    EXPECT_FALSE(Has(file, "FormMain_Left"));

    w->showNormal();
    UiTest::WaitFor([&] { return !w->isMaximized(); }, 2000);
    EXPECT_EQ(Stored(file, "FormMain_Left"), QStringLiteral("100"));
    EXPECT_EQ(Stored(file, "FormMain_Width"), QStringLiteral("800"));
    EXPECT_EQ(Stored(file, "FormMain_Height"), QStringLiteral("640"));

    w->showMaximized();
    UiTest::WaitFor([&] { return w->isMaximized(); }, 2000);
    w->close();  // closing maximised keeps the normal bounds
  }
  EXPECT_EQ(Stored(file, "FormMain_Left"), QStringLiteral("100"));
  EXPECT_EQ(Stored(file, "FormMain_Width"), QStringLiteral("800"));
  EXPECT_EQ(Stored(file, "FormMain_WindowState"), QStringLiteral("2"));

  auto w = h.MakeWindow();
  // Position and size are already applied before the window is shown; maximising waits for
  // ShowInStoredState.
  EXPECT_EQ(w->pos(), QPoint(100, 120));
  EXPECT_EQ(w->size(), QSize(800, 640));
  w->ShowInStoredState();
  EXPECT_TRUE(UiTest::WaitFor([&] { return w->isMaximized(); }, 2000));
  w->close();
}

// A window closed in the normal state stores the bounds it had last and WindowState 0.
TEST(FormMainSettings, NormalWindowWritesItsBoundsWhenClosed) {
  Harness h;
  auto w = h.MakeWindow();
  w->ShowInStoredState();
  w->move(40, 90);
  w->resize(720, 610);
  w->close();
  EXPECT_EQ(Stored(w->SettingsFile(), "FormMain_Top"), QStringLiteral("90"));
  EXPECT_EQ(Stored(w->SettingsFile(), "FormMain_Width"), QStringLiteral("720"));
  EXPECT_EQ(Stored(w->SettingsFile(), "FormMain_WindowState"), QStringLiteral("0"));
}

// Minimising writes the bounds (a cycle run that then ends by itself keeps them), and so
// does closing while minimised: both must store the same framed position as a normal
// window does, or the window moves by its frame at every start.
TEST(FormMainSettings, MinimisedWindowStoresTheSamePositionAsANormalOne) {
  Harness h;
  const QPoint start(140, 160);
  const QSize size(760, 620);
  std::string file;
  {
    auto w = h.MakeWindow();
    file = w->SettingsFile();
    w->ShowInStoredState();
    w->move(start);
    w->resize(size);
    UiTest::Spin(50);
    // The frame is what tells the two kinds of position apart.
    ASSERT_NE(w->geometry().topLeft(), w->pos());
    w->close();
    // The stored Left and Top equal the values given to move, that is, the framed position pos()
    // reports.
    EXPECT_EQ(Stored(file, "FormMain_Left").toInt(), start.x());
    EXPECT_EQ(Stored(file, "FormMain_Top").toInt(), start.y());
  }
  // Three restarts in a row: each round closes minimised, so every start after the first comes up
  // minimised. Any frame offset added per round would pile up and show in the position check.
  for (int restart = 0; restart < 3; ++restart) {
    SCOPED_TRACE(restart);
    auto w = h.MakeWindow();
    EXPECT_EQ(w->pos(), start);
    EXPECT_EQ(w->size(), size);
    w->ShowInStoredState();  // minimised from the second start on
    w->showNormal();
    ASSERT_TRUE(UiTest::WaitFor([&] { return !w->isMinimized(); }, 2000));
    UiTest::Spin(50);
    EXPECT_EQ(w->pos(), start);
    // Minimising on its own must already write the bounds and WindowState 1, before any close.
    w->showMinimized();
    ASSERT_TRUE(UiTest::WaitFor([&] { return w->isMinimized(); }, 2000));
    EXPECT_EQ(Stored(file, "FormMain_Left").toInt(), start.x());
    EXPECT_EQ(Stored(file, "FormMain_Top").toInt(), start.y());
    EXPECT_EQ(Stored(file, "FormMain_Width").toInt(), size.width());
    EXPECT_EQ(Stored(file, "FormMain_Height").toInt(), size.height());
    EXPECT_EQ(Stored(file, "FormMain_WindowState").toInt(), 1);
    w->close();
    EXPECT_EQ(Stored(file, "FormMain_Left").toInt(), start.x());
    EXPECT_EQ(Stored(file, "FormMain_Top").toInt(), start.y());
    EXPECT_EQ(Stored(file, "FormMain_WindowState").toInt(), 1);
  }
}

// A store that cannot be written keeps the user's choices and says so once.
TEST(FormMainSettings, UnwritableStoreKeepsTheChoicesAndSaysSoOnce) {
  // The store is blocked in two ways: a regular file takes the data folder's path, or a folder
  // takes the configuration file's path.
  enum class Block { DataFolderIsAFile, ConfIsAFolder };
  for (const Block block : {Block::DataFolderIsAFile, Block::ConfIsAFolder}) {
    Harness h;
    // DataDir ends in a separator, so dropping the last character gives the folder's own path,
    // where the blocking file is written.
    const std::string data = h.DataDir().substr(0, h.DataDir().size() - 1);
    if (block == Block::DataFolderIsAFile) {
      TestSupport::WriteFile(data, "not a folder");
    } else {
      std::filesystem::create_directories(h.DataDir() + "mtrkorvane.conf");
    }
    auto w = h.MakeWindow();
    if (block == Block::DataFolderIsAFile) {
      // Only the blocked folder raises a dialog at start-up, with the folder path after the
      // separator; the blocked file shows up only in the console.
      ASSERT_EQ(h.Dialogs->Errors.size(), 1u);
      EXPECT_EQ(h.Dialogs->Errors[0], "|Ошибка создания папки " + h.DataDir());
    } else {
      EXPECT_TRUE(h.Dialogs->Errors.empty());
    }
    w->cbSendReport->setChecked(false);
    w->seSnt->setValue(42);
    // Criterion 2 still gives LossHigh 20 although nothing can be stored.
    w->rgNetworkQualityCriteriaItems->button(2)->click();
    EXPECT_FALSE(w->cbSendReport->isChecked());
    EXPECT_FALSE(App::RunOptions().SendReport);
    EXPECT_EQ(w->seSnt->value(), 42);
    EXPECT_EQ(w->CriteriaIndex(), 2);
    EXPECT_FLOAT_EQ(App::RunOptions().LossHigh, 20.0f);
    EXPECT_EQ(Text(w->LabelSRTAddress), "Отчёты не отправляются");
    // Three changes each try to write, yet the console warning appears exactly once for the
    // window.
    EXPECT_EQ(CountLines(w->Log(), "Не удалось сохранить настройки"), 1);
  }
}

// The Services section replaces the report address and the public sites, whose comma-separated
// value becomes a list. An empty CaFile leaves the value that was there before.
TEST(FormMainSettings, ServicesSectionOverridesTheBuiltInAddresses) {
  Harness h;
  std::filesystem::create_directories(h.DataDir());
  TestSupport::WriteFile(h.DataDir() + "mtrkorvane.conf",
                         "[Services]\nDefaultReportURL=https://reports.example.test\n"
                         "PublicSites=https://a.test,https://b.test\nCaFile=\n");
  const std::string caBefore = App::Services().CaFile;
  auto w = h.MakeWindow();
  EXPECT_EQ(App::Services().DefaultReportURL, "https://reports.example.test");
  EXPECT_EQ(App::Services().PublicSites,
            (std::vector<std::string>{"https://a.test", "https://b.test"}));
  EXPECT_EQ(App::Services().CaFile, caBefore);
  EXPECT_EQ(Text(w->LabelSRTAddress), "https://reports.example.test");
  // LabelInf2 carries the overridden address with a trailing slash, on a line of its own.
  EXPECT_NE(w->LabelInf2->text().toStdString().find("\nhttps://reports.example.test/\n"),
            std::string::npos);
}

}  // namespace
