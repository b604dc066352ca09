#include "ui/ConsoleView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>

#include "console/ConsoleLog.h"

namespace Ui {

namespace {

const QColor kPageBackground(0x1C, 0x1C, 0x1C);

QColor ToColor(const Console::Rgb& c) { return QColor(c.R, c.G, c.B); }

QFont ConsoleFont() {
  QFont font;
  // DejaVu Sans Mono covers Cyrillic; "monospace" is the fontconfig fallback.
  font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSizeF(ConsoleView::kFontPointSize);
  return font;
}

}  // namespace

ConsoleView::ConsoleView(QWidget* parent) : QTextBrowser(parent) {
  setFrameShape(QFrame::NoFrame);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Lines are never wrapped: tables are aligned with spaces.
  setLineWrapMode(QTextEdit::NoWrap);
  // An undo stack would keep a copy of every line ever shown.
  document()->setUndoRedoEnabled(false);
  clearHistory();

  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::black);
  pal.setColor(QPalette::Text, Qt::white);
  setPalette(pal);
  setFont(ConsoleFont());
  document()->setDefaultFont(ConsoleFont());

  // Zero margins, or every line would carry paragraph spacing.
  m_blockFormat.setTopMargin(0);
  m_blockFormat.setBottomMargin(0);
  m_blockFormat.setLeftMargin(0);
  m_blockFormat.setRightMargin(0);
  m_blockFormat.setNonBreakableLines(true);

  QScrollBar* bar = verticalScrollBar();
  // The page's height is known only after layout, which may end after the append.
  connect(bar, &QScrollBar::rangeChanged, this, [this](int, int max) {
    if (m_followEnd) verticalScrollBar()->setValue(max);
  });
  connect(bar, &QScrollBar::actionTriggered, this, [this](int) { m_followEnd = false; });

  ApplyPageLook();
}

void ConsoleView::ApplyPageLook() {
  QTextFrameFormat page = document()->rootFrame()->frameFormat();
  page.setBackground(kPageBackground);
  document()->rootFrame()->setFrameFormat(page);
  QTextCursor(document()).setBlockFormat(m_blockFormat);
}

void ConsoleView::Attach(Console::ConsoleLog& log) {
  QPointer<ConsoleView> self(this);
  log.SetListener([self](const Console::ConsoleChange& change) {
    if (!self) return;
    if (change.Cleared)
      self->Clear();
    else
      self->AppendLines(change.AppendedLines);
  });
  Clear();
  AppendLines(log.Lines());
}

QTextCharFormat ConsoleView::FormatOf(const Console::StyledRun& run) const {
  QTextCharFormat format;
  if (run.Foreground) format.setForeground(ToColor(*run.Foreground));
  if (run.Background) format.setBackground(ToColor(*run.Background));
  if (run.Bold || run.Heading) format.setFontWeight(QFont::Bold);
  const double base = font().pointSizeF() > 0 ? font().pointSizeF() : kFontPointSize;
  if (run.Heading)
    format.setFontPointSize(base * 1.17);
  else if (run.Small)
    format.setFontPointSize(base * 0.83);
  // Without a colour emoji font first, the flag and the arrow come out as outlines.
  if (run.Emoji)
    format.setFontFamilies(
        QStringList{QStringLiteral("Noto Color Emoji"), QStringLiteral("DejaVu Sans Mono")});
  return format;
}

void ConsoleView::AppendLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (const std::string& line : lines) {
    if (m_lineCount > 0)
      cursor.insertBlock(m_blockFormat, QTextCharFormat());
    else
      cursor.setBlockFormat(m_blockFormat);
    for (const Console::StyledRun& run : m_tokenizer.Line(line)) {
      QString text = QString::fromUtf8(run.Text.data(), static_cast<qsizetype>(run.Text.size()));
      // A lone CR breaks the line on the page as LF does.
      text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
      cursor.insertText(text, FormatOf(run));
    }
    ++m_lineCount;
  }
  cursor.endEditBlock();
  ScrollToEnd();
}

void ConsoleView::Clear() {
  m_tokenizer.Reset();
  document()->clear();
  m_lineCount = 0;
  ApplyPageLook();
  ScrollToEnd();
}

void ConsoleView::ScrollToEnd() {
  m_followEnd = true;
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

bool ConsoleView::CopySelection() {
  const QTextCursor selection = textCursor();
  if (!selection.hasSelection()) return false;
  const QTextDocumentFragment fragment(selection);
  auto* mime = new QMimeData;
  mime->setText(fragment.toPlainText());
  mime->setHtml(fragment.toHtml());
  QGuiApplication::clipboard()->setMimeData(mime);
  return true;
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier) {
    CopySelection();
    event->accept();
    return;
  }
  QTextBrowser::keyPressEvent(event);
}

}  // namespace Ui
