/*
 * Checks how Ui::ConsoleView shows a Console::ConsoleLog. The fixture builds a shown 500×300 view
 * and attaches it to a member log, so every AppendLine, AppendEntries or Clear on m_log reaches
 * the page. The tests cover one row per line, hand-overs split into bounded blocks, colours and
 * font sizes from inline markup, the page look, the absence of a caret, emoji rendered as images,
 * Ctrl+C copying, following the newest line, and a log that outlives its view. m_log is declared
 * before m_view, so the view is destroyed first.
 */
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QUrl>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "console/ConsoleLog.h"
#include "ui/ConsoleView.h"
#include "ui/TestApplication.h"

namespace {

// Converts UTF-8 literals so that Cyrillic text and emoji compare correctly against QString.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

struct Fragment {
  QString Text;
  QTextCharFormat Format;
};

// Walks every block and each of its fragments in document order; an inline image comes back as one
// fragment whose text is the object replacement character.
std::vector<Fragment> Fragments(const QTextDocument& doc) {
  std::vector<Fragment> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      out.push_back({it.fragment().text(), it.fragment().charFormat()});
  return out;
}

// When no fragment matches, this records a non-fatal failure and returns an empty fragment, so the
// caller's checks fail instead of crashing.
Fragment FragmentWith(const QTextDocument& doc, const QString& text) {
  for (const auto& f : Fragments(doc))
    if (f.Text.contains(text)) return f;
  ADD_FAILURE() << "no fragment holds " << text.toStdString();
  return {};
}

// Everything the page shows, as a user who selects all and copies gets it.
QString AllText(Ui::ConsoleView& view) {
  view.selectAll();
  const QString text = view.SelectedText();
  // Moving the cursor drops the selection, so the view is not left with everything selected for
  // later checks.
  view.moveCursor(QTextCursor::End);
  return text;
}

template <typename Pred>
int CountPixels(const QImage& image, Pred pred) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Pixels with alpha of 200 or less, such as transparent areas and anti-aliased edges, are
      // not counted.
      if (c.alpha() > 200 && pred(c)) ++n;
    }
  return n;
}

void PressKey(QWidget& w, Qt::KeyboardModifiers modifiers) {
  // Only a press of C is sent, synchronously, so each call is one Ctrl+C attempt with the given
  // modifiers.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_C, modifiers, QStringLiteral("c"));
  QApplication::sendEvent(&w, &press);
}

class ConsoleViewTest : public ::testing::Test {
 protected:
  // A QApplication must exist before any widget is created.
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

TEST_F(ConsoleViewTest, EveryLineIsOneLineOfThePage) {
  m_log.AppendLine("Пауза 60\r\n");
  m_log.AppendLine("");
  m_log.AppendLine("<span style=\"color:#FF0000;\">Не доступен</span>");
  m_log.AppendLine("a < b & c <script>x</script> &amp;");
  m_log.AppendLine("   1 10.0.0.1    0.0%     30 &#127937;");
  m_log.AppendLine(" <b>b</b>  two  spaces ");
  m_log.AppendLine("br<br>inside\rcr");

  // The trailing CRLF of the first line splits off an empty line and "" adds another, so seven
  // appends make 8 lines. Span and b tags are applied, the script tag and "&amp;" stay literal,
  // and the numeric reference becomes its character.
  EXPECT_EQ(m_view->LineCount(), 8);
  EXPECT_EQ(AllText(*m_view), Q("Пауза 60\n\n\nНе доступен\na < b & c <script>x</script> &amp;\n"
                                "   1 10.0.0.1    0.0%     30 \U0001F3C1\n b  two  spaces \n"
                                "br\ninside\ncr"));
  const QTextDocument& doc = *m_view->document();
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    EXPECT_EQ(b.blockFormat().topMargin(), 0);
    EXPECT_EQ(b.blockFormat().bottomMargin(), 0);
    EXPECT_TRUE(b.blockFormat().nonBreakableLines());
  }
  // Every line stands on a row of its own, one under the other at the same height.
  std::vector<int> tops;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const QRectF box = doc.documentLayout()->blockBoundingRect(b);
    for (int i = 0; i < b.layout()->lineCount(); ++i)
      tops.push_back(static_cast<int>(box.top() + b.layout()->lineAt(i).y()));
  }
  // Eight blocks give eight rows, and the last block has two more: "br", "inside" and "cr", so 10
  // in all.
  ASSERT_EQ(tops.size(), 10u);  // the <br> and the lone CR break their lines
  for (size_t i = 1; i < tops.size(); ++i) EXPECT_EQ(tops[i] - tops[i - 1], tops[1] - tops[0]);
}

TEST_F(ConsoleViewTest, AHandOverIsOneBlockOfBoundedSize) {
  std::vector<std::string> handOver;
  for (int i = 0; i < Ui::ConsoleView::kLinesPerBlock + 3; ++i)
    handOver.push_back("line " + std::to_string(i));
  m_log.AppendLine("first");
  m_log.AppendEntries(handOver);
  m_log.AppendEntries({"last"});
  // "first", the hand-over in two blocks, "last".
  EXPECT_EQ(m_view->document()->blockCount(), 4);
  EXPECT_EQ(m_view->LineCount(), Ui::ConsoleView::kLinesPerBlock + 5);
  EXPECT_TRUE(AllText(*m_view).startsWith(Q("first\nline 0\nline 1\n")));
  EXPECT_TRUE(AllText(*m_view).endsWith(Q("\nline 66\nlast")));
}

TEST_F(ConsoleViewTest, RunsCarryTheirLook) {
  m_log.AppendLine("<span style=\"color:#FF0000;\">Не доступен</span> plain");
  m_log.AppendLine(
      "<span style=\"color:white; background:red;\">   5 10.0.0.5 <small>(r5)</small></span>");
  m_log.AppendLine(
      "<h3><span style=\"color:#000000;background:#FFCC66;\"> <b>Старт</b> </span></h3>");
  const QTextDocument& doc = *m_view->document();

  EXPECT_EQ(FragmentWith(doc, Q("Не доступен")).Format.foreground().color(), QColor(0xFF, 0, 0));
  // Text outside any span carries no foreground property, so it takes the view's default text
  // colour.
  EXPECT_FALSE(FragmentWith(doc, Q(" plain")).Format.hasProperty(QTextFormat::ForegroundBrush));

  const Fragment row = FragmentWith(doc, Q("10.0.0.5"));
  EXPECT_EQ(row.Format.foreground().color(), QColor(Qt::white));
  EXPECT_EQ(row.Format.background().color(), QColor(0xFF, 0, 0));
  const Fragment small = FragmentWith(doc, Q("(r5)"));
  EXPECT_EQ(small.Format.background().color(), QColor(0xFF, 0, 0));
  // The small tag shrinks the run below the base size while it keeps the span's background; the h3
  // heading enlarges it above the base size.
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
  // The root frame is painted a dark grey inside the black viewport palette.
  EXPECT_EQ(m_view->document()->rootFrame()->frameFormat().background().color(),
            QColor(0x1C, 0x1C, 0x1C));
  const QFont font = m_view->document()->defaultFont();
  EXPECT_EQ(font.families().value(0), Q("DejaVu Sans Mono"));
  EXPECT_EQ(font.pointSizeF(), 12.0);
  EXPECT_FALSE(m_view->openLinks());

  // The look survives a clear.
  m_log.AppendLine("x");
  // Clear must keep the frame format and leave no empty leading block, which is why the next
  // append makes exactly one block.
  m_log.Clear();
  EXPECT_EQ(m_view->document()->rootFrame()->frameFormat().background().color(),
            QColor(0x1C, 0x1C, 0x1C));
  EXPECT_EQ(AllText(*m_view), QString());
  m_log.AppendLine("after");
  EXPECT_EQ(m_view->document()->blockCount(), 1);
  EXPECT_EQ(AllText(*m_view), Q("after"));
}

// A read-only log shows no text caret, also when it has the focus; the selection
// still works by mouse and keyboard.
TEST_F(ConsoleViewTest, NoCaretWhenFocused) {
  m_view->resize(300, 120);
  m_view->show();
  m_view->activateWindow();
  m_view->setFocus();
  // Focus and caret painting need an active window, and processEvents then flushes any pending
  // paint before the grab.
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
  ASSERT_TRUE(m_view->hasFocus());
  QApplication::processEvents();
  // An empty page: anything light on it is the caret.
  const QImage image = m_view->viewport()->grab().toImage();
  // On an empty dark page, any pixel with value above 150 could only be the caret.
  EXPECT_EQ(CountPixels(image, [](QColor c) { return c.value() > 150; }), 0);
  EXPECT_TRUE(m_view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  EXPECT_TRUE(m_view->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(ConsoleViewTest, EmojiShowInColourAndCopyAsTheirCharacters) {
  m_log.AppendLine(
      "<span style=\"color:white; background:red;\">host &#8617;&#65039;</span> end &#127937;");
  m_log.AppendLine("again &#127937;");
  const QTextDocument& doc = *m_view->document();

  // Each sequence is a picture drawn in the colour emoji font, standing in the row's
  // colours; a picture is drawn once and shown again.
  std::vector<Fragment> pictures;
  for (const Fragment& f : Fragments(doc))
    if (f.Text == QString(QChar::ObjectReplacementCharacter)) pictures.push_back(f);
  // Three pictures: the arrow sequence inside the red span, the flag after it, and the flag on the
  // second line.
  ASSERT_EQ(pictures.size(), 3u);
  const QTextImageFormat arrow = pictures[0].Format.toImageFormat();
  const QTextImageFormat flag = pictures[1].Format.toImageFormat();
  EXPECT_EQ(arrow.background().color(), QColor(0xFF, 0, 0));
  // The flag stands outside the span, so it gets no background of its own.
  EXPECT_FALSE(flag.hasProperty(QTextFormat::BackgroundBrush));
  // Both flags use the same resource name, so the image is drawn once and reused; the arrow has a
  // different name.
  EXPECT_EQ(pictures[2].Format.toImageFormat().name(), flag.name());
  EXPECT_NE(arrow.name(), flag.name());

  const QImage arrowImage =
      doc.resource(QTextDocument::ImageResource, QUrl(arrow.name())).value<QImage>();
  const QImage flagImage =
      doc.resource(QTextDocument::ImageResource, QUrl(flag.name())).value<QImage>();
  ASSERT_FALSE(arrowImage.isNull());
  ASSERT_FALSE(flagImage.isNull());
  // The arrow is a blue key cap, the flag black and white checks: an outline glyph drawn
  // in the text colour would be white only.
  EXPECT_GT(CountPixels(arrowImage, [](QColor c) { return c.blue() > c.red() + 40; }), 50);
  EXPECT_GT(CountPixels(flagImage, [](QColor c) { return c.value() < 100; }), 10);

  m_view->selectAll();
  // Selection and copy give back the original characters, including the variation selector, and
  // the HTML holds the character rather than an img tag.
  EXPECT_EQ(m_view->SelectedText(), Q("host \u21A9\uFE0F end \U0001F3C1\nagain \U0001F3C1"));
  m_view->CopySelection();
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), Q("host \u21A9\uFE0F end \U0001F3C1\nagain \U0001F3C1"));
  EXPECT_TRUE(mime->html().contains(Q("\U0001F3C1")));
  EXPECT_FALSE(mime->html().contains(QStringLiteral("<img")));

  // The pictures go with a clear and come back after it.
  m_log.Clear();
  m_log.AppendLine("&#127937;");
  const std::vector<Fragment> after = Fragments(doc);
  // Only the picture remains after Clear, and its image resource has to be created again, since
  // the check requires it to resolve.
  ASSERT_EQ(after.size(), 1u);
  const QString name = after[0].Format.toImageFormat().name();
  EXPECT_FALSE(doc.resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>().isNull());
}

TEST_F(ConsoleViewTest, CtrlCCopiesSelectionAsTextAndHtml) {
  m_log.AppendLine("<span style=\"color:#269926;\">Доступен</span>");
  m_log.AppendLine("second");
  QClipboard* clipboard = QGuiApplication::clipboard();

  clipboard->setText(QStringLiteral("sentinel"));
  // With nothing selected the clipboard keeps the sentinel.
  PressKey(*m_view, Qt::ControlModifier);  // no selection: nothing happens
  EXPECT_EQ(clipboard->text(), QStringLiteral("sentinel"));

  m_view->selectAll();
  // Only Ctrl with no other modifier copies; Ctrl+Shift and Ctrl+Alt leave the clipboard
  // untouched.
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
  // The HTML carries the span colour, compared case-insensitively because the hex case may change
  // on serialisation.
  EXPECT_TRUE(mime->html().contains(QStringLiteral("#269926"), Qt::CaseInsensitive));
}

TEST_F(ConsoleViewTest, ScrolledToTheEndAfterAppends) {
  QScrollBar* bar = m_view->verticalScrollBar();
  // 300 lines overflow the 300-pixel-high view, so the scroll bar gets a range above zero.
  for (int i = 0; i < 300; ++i) m_log.AppendLine("line " + std::to_string(i));
  QApplication::processEvents();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // The user scrolls up: the view stays there until the next line arrives.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);
  // A new line brings the view back to the end even after the user scrolled to the top.
  m_log.AppendLine("newest");
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
  // The centre of the last block's cursor rectangle lying inside the viewport means the newest
  // line is visible.
  const QRect last = m_view->cursorRect(QTextCursor(m_view->document()->lastBlock()));
  EXPECT_TRUE(m_view->viewport()->rect().contains(last.center()));
}

TEST_F(ConsoleViewTest, AttachShowsLinesAlreadyLogged) {
  Console::ConsoleLog log;
  // Lines logged before Attach are shown, and a CRLF inside one append splits it into two lines.
  log.AppendLine("one\r\ntwo");
  Ui::ConsoleView view;
  view.Attach(log);
  EXPECT_EQ(AllText(view), Q("one\ntwo"));
}

TEST_F(ConsoleViewTest, LogOutlivesTheView) {
  m_log.AppendLine("before");
  // The view is destroyed while the log lives on; appending and clearing afterwards must not touch
  // the deleted view.
  m_view.reset();
  m_log.AppendLine("after the view is gone");
  m_log.Clear();
  EXPECT_EQ(m_log.Lines().size(), 0u);
}

}  // namespace
