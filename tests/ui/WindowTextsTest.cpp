// Qt's own texts in every box and menu the window can show, and the boxes' captions,
// read from the real Qt boxes and menus.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QStyle>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <functional>

#include "FormMainHarness.h"
#include "ui/ConsoleView.h"
#include "ui/QtTranslations.h"

namespace {

using UiTest::Harness;
using UiTest::WaitFor;

// Real Qt boxes; the end of the process is only recorded.
class RealBoxes : public UiTest::RecordingDialogs {
 public:
  bool AskYesNo(QWidget* parent, const std::string& caption, const std::string& text) override {
    return m_qt->AskYesNo(parent, caption, text);
  }
  void ShowError(QWidget* parent, const std::string& caption, const std::string& text) override {
    m_qt->ShowError(parent, caption, text);
  }
  void ShowHelp(QWidget* parent, const std::string& text) override { m_qt->ShowHelp(parent, text); }

 private:
  std::shared_ptr<Ui::IDialogs> m_qt = Ui::MakeQtDialogs();
};

// What a message box showed.
struct SeenBox {
  bool Shown = false;
  std::string Title;
  std::string Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  std::vector<std::string> Buttons;
};

// The help box is a dialog of its own (its text scrolls inside): read it as a message
// box would be read (title, question icon, text, buttons) and answer it.
void ReadHelpBox(SeenBox& seen, QMessageBox::StandardButton answer) {
  QWidget* modal = QApplication::activeModalWidget();
  auto* box = qobject_cast<QDialog*>(modal);
  if (box == nullptr || qobject_cast<QMessageBox*>(modal) != nullptr || !box->isVisible()) return;
  seen.Shown = true;
  seen.Title = box->windowTitle().toStdString();
  for (QLabel* label : box->findChildren<QLabel*>()) {
    const QPixmap pixmap = label->pixmap();
    if (pixmap.isNull()) {
      if (!label->text().isEmpty()) seen.Text = label->text().toStdString();
      continue;
    }
    const int extent = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    const QImage question =
        box->style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, box).pixmap(extent).toImage();
    if (pixmap.toImage() == question) seen.Icon = QMessageBox::Question;
  }
  auto* buttons = box->findChild<QDialogButtonBox*>();
  if (buttons == nullptr) {
    box->reject();
    return;
  }
  for (QAbstractButton* button : buttons->buttons())
    seen.Buttons.push_back(button->text().toStdString());
  if (QAbstractButton* button =
          buttons->button(static_cast<QDialogButtonBox::StandardButton>(answer)))
    button->click();
  else
    box->reject();
}

// Runs open(), which shows a modal message box; the box is read and answered with
// the button `answer` (or closed when it has no such button).
SeenBox AnswerBox(const std::function<void()>& open, QMessageBox::StandardButton answer) {
  SeenBox seen;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!seen.Shown) ReadHelpBox(seen, answer);
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (seen.Shown || box == nullptr || !box->isVisible()) return;
    seen.Shown = true;
    seen.Title = box->windowTitle().toStdString();
    seen.Text = box->text().toStdString();
    seen.Icon = box->icon();
    for (QAbstractButton* button : box->buttons())
      seen.Buttons.push_back(button->text().toStdString());
    if (QAbstractButton* button = box->button(answer))
      button->click();
    else
      box->reject();
  });
  timer.start();
  open();
  return seen;
}

// Asks the widget for its context menu, as a right click does, and reads the texts of
// the menu that opens (without separators); the menu is then closed.
std::vector<std::string> ContextMenuTexts(QWidget* widget) {
  std::vector<std::string> texts;
  bool read = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (read || menu == nullptr) return;
    read = true;
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) texts.push_back(action->text().toStdString());
    menu->close();
  });
  timer.start();
  const QPoint at = widget->rect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &event);
  // A menu opened with popup() rather than exec() is still open here.
  WaitFor([&] { return read; }, 3000);
  return texts;
}

// The part of a menu or button text a user reads: without "&" and without the
// shortcut after a tab.
std::string Visible(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, text.find('\t')))
    if (c != '&') out += c;
  return out;
}

bool HasLatinLetters(const std::string& text) {
  for (char c : Visible(text))
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return false;
}

void ExpectRussianMenu(const std::vector<std::string>& texts, const char* what) {
  EXPECT_FALSE(texts.empty()) << what << ": no menu opened";
  for (const std::string& text : texts) EXPECT_FALSE(HasLatinLetters(text)) << what << ": " << text;
}

// Qt's catalogue beside a temporary program: the same set-up as the program's start.
void InstallRussianQtTexts() {
  UiTest::EnsureApp();
  ASSERT_TRUE(Ui::InstallQtTranslations(Ui::QtTranslationFolders(QStringLiteral("/nonexistent/"))))
      << "Qt's Russian catalogue is missing; scripts/install-deps.sh installs it";
}

// Qt's Russian catalogue keeps "OK" as it is.
const std::string kOk = QCoreApplication::translate("QPlatformTheme", "OK").toStdString();
const std::vector<std::string> kYesNo = {"&Да", "&Нет"};

// A window whose boxes are Qt's own; made after the Harness, which sets the folders.
std::unique_ptr<Ui::TFormMain> WindowWithRealBoxes() {
  auto w = std::make_unique<Ui::TFormMain>(std::make_shared<RealBoxes>());
  w->SetInternetCheck([] { return true; });
  return w;
}

TEST(WindowTexts, QuestionHelpAndFolderErrorBoxes) {
  InstallRussianQtTexts();
  Harness h;
  // A file where the download folder should be: the folder cannot be made.
  TestSupport::WriteFile(h.ExeDir() + "download", "");
  auto w = WindowWithRealBoxes();

  const SeenBox folderError = AnswerBox([&] { w->FormCreate({}); }, QMessageBox::Ok);
  ASSERT_TRUE(folderError.Shown);
  EXPECT_EQ(folderError.Title, "");
  EXPECT_EQ(folderError.Text, "Ошибка создания папки " + h.ExeDir() + "download/");
  EXPECT_EQ(folderError.Icon, QMessageBox::Critical);
  EXPECT_EQ(folderError.Buttons, std::vector<std::string>{kOk});
  // Nothing of the window's title is added to the titles of other windows.
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
  EXPECT_EQ(QGuiApplication::applicationDisplayName().indexOf(QStringLiteral("Travenox")), -1);

  const SeenBox help = AnswerBox([&] { w->tbtnHelpClick(); }, QMessageBox::Ok);
  ASSERT_TRUE(help.Shown);
  EXPECT_EQ(help.Title, "СПРАВКА");
  EXPECT_EQ(help.Icon, QMessageBox::Question);
  EXPECT_EQ(help.Text.rfind("ОПЦИИ КОМАНДНОЙ СТРОКИ:\n", 0), 0u) << help.Text;
  EXPECT_EQ(help.Buttons, std::vector<std::string>{kOk});

  w->miDeSelectAllClick();
  w->cbCheckPubHosts->setChecked(false);
  const SeenBox question = AnswerBox([&] { w->tbtnStartStopClick(); }, QMessageBox::No);
  ASSERT_TRUE(question.Shown);
  EXPECT_EQ(question.Title, "Требуется подтверждение");
  EXPECT_EQ(question.Icon, QMessageBox::Question);
  EXPECT_EQ(question.Buttons, kYesNo);
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
}

TEST(WindowTexts, UpdateQuestion) {
  InstallRussianQtTexts();
  Harness h;
  TestSupport::HttpServer server([](httplib::Server& s) {
    s.Get("/ver.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("version: 0.1.0.142\r\nurl-install: http://127.0.0.1:9/setup.run\r\n",
                      "text/plain");
    });
  });
  auto w = WindowWithRealBoxes();
  ASSERT_TRUE(w->FormCreate({}));
  App::Services().UpdateInfoURL = server.Url("/ver.txt");

  const SeenBox question = AnswerBox([&] { w->tbtnSelfUpdateClick(); }, QMessageBox::No);
  ASSERT_TRUE(question.Shown);
  EXPECT_EQ(question.Title, "Требуется подтверждение");
  EXPECT_EQ(question.Icon, QMessageBox::Question);
  EXPECT_EQ(question.Buttons, kYesNo);
  EXPECT_EQ(w->Log().Lines().end()[-2], "Отмена загрузки новой версии");
}

TEST(WindowTexts, ConflictingTargetsBox) {
  InstallRussianQtTexts();
  Harness h;
  const std::string list = h.ExeDir() + "list.txt";
  TestSupport::WriteFile(list, "127.0.0.1\n");
  auto boxes = std::make_shared<RealBoxes>();
  Ui::TFormMain w(boxes);
  w.SetInternetCheck([] { return true; });
  const SeenBox conflict = AnswerBox(
      [&] {
        w.FormCreate({"-st", list, "-t", "127.0.0.1"});
      },
      QMessageBox::Ok);
  ASSERT_TRUE(conflict.Shown);
  EXPECT_EQ(conflict.Title, "СПРАВКА");
  EXPECT_EQ(conflict.Icon, QMessageBox::Critical);
  EXPECT_EQ(conflict.Buttons, std::vector<std::string>{kOk});
  EXPECT_EQ(boxes->Exits, std::vector<int>{0});
}

TEST(WindowTexts, ContextMenusOfTheWindow) {
  InstallRussianQtTexts();
  Harness h;
  auto w = h.MakeWindow();
  w->show();
  ExpectRussianMenu(ContextMenuTexts(w->HtmlViewer->viewport()), "console");
  ExpectRussianMenu(ContextMenuTexts(w->HtmlViewer->verticalScrollBar()), "console scroll bar");
  ExpectRussianMenu(ContextMenuTexts(w->HtmlViewer->horizontalScrollBar()),
                    "console horizontal scroll bar");
  w->pcMain->setCurrentIndex(1);
  ExpectRussianMenu(ContextMenuTexts(w->seSnt), "Max Snt spin box");
  w->pcMain->setCurrentIndex(2);
  EXPECT_EQ(ContextMenuTexts(w->cgTracert->viewport()),
            (std::vector<std::string>{"Выделить всё", "Снять всё"}));
}

TEST(WindowTexts, WithoutTheCatalogueQtTextsStayEnglish) {
  UiTest::EnsureApp();
  TestSupport::TempDir empty;
  EXPECT_FALSE(Ui::InstallQtTranslations(
      {QString::fromStdString(empty.Dir()), QStringLiteral("/nonexistent/translations")}));
  Harness h;
  auto w = WindowWithRealBoxes();
  ASSERT_TRUE(w->FormCreate({}));
  w->miDeSelectAllClick();
  w->cbCheckPubHosts->setChecked(false);
  const SeenBox question = AnswerBox([&] { w->tbtnStartStopClick(); }, QMessageBox::No);
  EXPECT_EQ(question.Buttons, (std::vector<std::string>{"&Yes", "&No"}));
  ASSERT_TRUE(WaitFor([&] { return w->RunFlag() == 0; }));
  InstallRussianQtTexts();
}

TEST(WindowTexts, CatalogueBesideTheProgramComesFirst) {
  UiTest::EnsureApp();
  const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  EXPECT_EQ(Ui::QtTranslationFolders(QStringLiteral("/opt/prog/")),
            (QStringList{QStringLiteral("/opt/prog/translations"), qtFolder}));

  // Only the copy beside the program: it is found there.
  TestSupport::TempDir exe;
  std::filesystem::create_directories(exe.Path() / "translations");
  std::filesystem::copy_file((qtFolder + QStringLiteral("/qtbase_ru.qm")).toStdString(),
                             exe.Path() / "translations" / "qtbase_ru.qm");
  EXPECT_TRUE(Ui::InstallQtTranslations(
      {QString::fromStdString(exe.Dir() + "translations"), QStringLiteral("/nonexistent")}));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes").toStdString(), "&Да");
}

}  // namespace
