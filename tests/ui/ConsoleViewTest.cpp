#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <memory>
#include <string>
#include <vector>

#include "console/ConsoleLog.h"
#include "ui/ConsoleView.h"
#include "ui/TestApplication.h"

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

struct Fragment {
  QString Text;
  QTextCharFormat Format;
};

std::vector<Fragment> Fragments(const QTextDocument& doc) {
  std::vector<Fragment> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      out.push_back({it.fragment().text(), it.fragment().charFormat()});
  return out;
}

Fragment FragmentWith(const QTextDocument& doc, const QString& text) {
  for (const auto& f : Fragments(doc))
    if (f.Text.contains(text)) return f;
  ADD_FAILURE() << "no fragment holds " << text.toStdString();
  return {};
}

void PressKey(QWidget& w, Qt::KeyboardModifiers modifiers) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_C, modifiers, QStringLiteral("c"));
  QApplication::sendEvent(&w, &press);
}

class ConsoleViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UiTest::EnsureApp(); }
  void SetUp() override {
    m_view = std::make_unique<Ui::ConsoleView>();
    m_view->resize(500, 300);
    m_view->show();
    m_view->Attach(m_log);
  }
  Console::ConsoleLog m_log;
  std::unique_ptr<Ui::ConsoleView> m_view;
};

TEST_F(ConsoleViewTest, EveryLineIsOneBlockWithItsText) {
  m_log.AppendLine("Пауза 60\r\n");
  m_log.AppendLine("");
  m_log.AppendLine("<span style=\"color:#FF0000;\">Не доступен</span>");
  m_log.AppendLine("a < b & c <script>x</script> &amp;");
  m_log.AppendLine("   1 10.0.0.1    0.0%     30 &#127937;");
  m_log.AppendLine(" <b>b</b>  two  spaces ");

  const QTextDocument& doc = *m_view->document();
  EXPECT_EQ(m_view->LineCount(), 7);
  EXPECT_EQ(doc.blockCount(), 7);
  EXPECT_EQ(doc.toPlainText(), Q("Пауза 60\n\n\nНе доступен\na < b & c <script>x</script> &amp;\n"
                                 "   1 10.0.0.1    0.0%     30 \U0001F3C1\n b  two  spaces "));
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    EXPECT_EQ(b.blockFormat().topMargin(), 0);
    EXPECT_EQ(b.blockFormat().bottomMargin(), 0);
    EXPECT_TRUE(b.blockFormat().nonBreakableLines());
  }
}

TEST_F(ConsoleViewTest, RunsCarryTheirLook) {
  m_log.AppendLine("<span style=\"color:#FF0000;\">Не доступен</span> plain");
  m_log.AppendLine(
      "<span style=\"color:white; background:red;\">   5 10.0.0.5 <small>(r5)</small></span>");
  m_log.AppendLine(
      "<h3><span style=\"color:#000000;background:#FFCC66;\"> <b>Старт</b> </span></h3>");
  const QTextDocument& doc = *m_view->document();

  EXPECT_EQ(FragmentWith(doc, Q("Не доступен")).Format.foreground().color(), QColor(0xFF, 0, 0));
  EXPECT_FALSE(FragmentWith(doc, Q(" plain")).Format.hasProperty(QTextFormat::ForegroundBrush));

  const Fragment row = FragmentWith(doc, Q("10.0.0.5"));
  EXPECT_EQ(row.Format.foreground().color(), QColor(Qt::white));
  EXPECT_EQ(row.Format.background().color(), QColor(0xFF, 0, 0));
  const Fragment small = FragmentWith(doc, Q("(r5)"));
  EXPECT_EQ(small.Format.background().color(), QColor(0xFF, 0, 0));
  EXPECT_LT(small.Format.fontPointSize(), Ui::ConsoleView::kFontPointSize);

  const Fragment banner = FragmentWith(doc, Q("Старт"));
  EXPECT_EQ(banner.Format.background().color(), QColor(0xFF, 0xCC, 0x66));
  EXPECT_EQ(banner.Format.foreground().color(), QColor(0, 0, 0));
  EXPECT_EQ(banner.Format.fontWeight(), QFont::Bold);
  EXPECT_GT(banner.Format.fontPointSize(), Ui::ConsoleView::kFontPointSize);
}

TEST_F(ConsoleViewTest, PageLookAndFont) {
  EXPECT_EQ(m_view->palette().color(QPalette::Base), QColor(Qt::black));
  EXPECT_EQ(m_view->palette().color(QPalette::Text), QColor(Qt::white));
  EXPECT_EQ(m_view->document()->rootFrame()->frameFormat().background().color(),
            QColor(0x1C, 0x1C, 0x1C));
  const QFont font = m_view->document()->defaultFont();
  EXPECT_EQ(font.families().value(0), Q("DejaVu Sans Mono"));
  EXPECT_EQ(font.pointSizeF(), 12.0);
  EXPECT_FALSE(m_view->openLinks());

  // The look survives a clear.
  m_log.AppendLine("x");
  m_log.Clear();
  EXPECT_EQ(m_view->document()->rootFrame()->frameFormat().background().color(),
            QColor(0x1C, 0x1C, 0x1C));
  EXPECT_EQ(m_view->document()->toPlainText(), QString());
  m_log.AppendLine("after");
  EXPECT_EQ(m_view->document()->blockCount(), 1);
  EXPECT_EQ(m_view->document()->toPlainText(), Q("after"));
}

TEST_F(ConsoleViewTest, EmojiRunsPutTheColourEmojiFontFirst) {
  m_log.AppendLine(
      "<span style=\"color:white; background:red;\">host &#8617;&#65039;</span> end &#127937;");
  const QTextDocument& doc = *m_view->document();
  const QStringList arrow =
      FragmentWith(doc, Q("\u21A9\uFE0F")).Format.fontFamilies().toStringList();
  const QStringList flag = FragmentWith(doc, Q("\U0001F3C1")).Format.fontFamilies().toStringList();
  EXPECT_EQ(arrow.value(0), Q("Noto Color Emoji"));
  EXPECT_EQ(flag.value(0), Q("Noto Color Emoji"));
  EXPECT_EQ(FragmentWith(doc, Q("\u21A9\uFE0F")).Format.background().color(), QColor(0xFF, 0, 0));
  EXPECT_FALSE(FragmentWith(doc, Q("host")).Format.hasProperty(QTextFormat::FontFamilies));
}

TEST_F(ConsoleViewTest, CtrlCCopiesSelectionAsTextAndHtml) {
  m_log.AppendLine("<span style=\"color:#269926;\">Доступен</span>");
  m_log.AppendLine("second");
  QClipboard* clipboard = QGuiApplication::clipboard();

  clipboard->setText(QStringLiteral("sentinel"));
  PressKey(*m_view, Qt::ControlModifier);  // no selection: nothing happens
  EXPECT_EQ(clipboard->text(), QStringLiteral("sentinel"));

  m_view->selectAll();
  PressKey(*m_view, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("sentinel"));
  PressKey(*m_view, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("sentinel"));

  PressKey(*m_view, Qt::ControlModifier);
  const QMimeData* mime = clipboard->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), Q("Доступен\nsecond"));
  ASSERT_TRUE(mime->hasHtml());
  EXPECT_TRUE(mime->html().contains(Q("Доступен")));
  EXPECT_TRUE(mime->html().contains(QStringLiteral("#269926"), Qt::CaseInsensitive));
}

TEST_F(ConsoleViewTest, ScrolledToTheEndAfterAppends) {
  QScrollBar* bar = m_view->verticalScrollBar();
  for (int i = 0; i < 300; ++i) m_log.AppendLine("line " + std::to_string(i));
  QApplication::processEvents();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // The user scrolls up: the view stays there until the next line arrives.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);
  m_log.AppendLine("newest");
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
  const QRect last = m_view->cursorRect(QTextCursor(m_view->document()->lastBlock()));
  EXPECT_TRUE(m_view->viewport()->rect().contains(last.center()));
}

TEST_F(ConsoleViewTest, AttachShowsLinesAlreadyLogged) {
  Console::ConsoleLog log;
  log.AppendLine("one\r\ntwo");
  Ui::ConsoleView view;
  view.Attach(log);
  EXPECT_EQ(view.document()->toPlainText(), Q("one\ntwo"));
}

TEST_F(ConsoleViewTest, LogOutlivesTheView) {
  m_log.AppendLine("before");
  m_view.reset();
  m_log.AppendLine("after the view is gone");
  m_log.Clear();
  EXPECT_EQ(m_log.Lines().size(), 0u);
}

}  // namespace
