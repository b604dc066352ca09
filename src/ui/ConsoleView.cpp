#include "ui/ConsoleView.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextObjectInterface>
#include <QUrl>
#include <cmath>
#include <memory>

#include "console/ConsoleLog.h"

namespace Ui {

namespace {

const QColor kPageBackground(0x1C, 0x1C, 0x1C);

QColor ToColor(const Console::Rgb& c) { return QColor(c.R, c.G, c.B); }

// An emoji picture: an object character whose format names the picture's image (a
// resource of the document), its size, the ascent of the text around it and the
// characters it stands for.
constexpr int kEmojiObjectType = QTextFormat::UserObject + 1;
constexpr int kEmojiTextProperty = QTextFormat::UserProperty + 1;
constexpr int kEmojiAscentProperty = QTextFormat::UserProperty + 2;

// Lays out and draws the emoji pictures. A picture counts as tall as the text's ascent,
// standing on the baseline, and is drawn down into the descent below it: the row keeps
// the height of a row of text (an image object would add its whole height above the
// baseline).
class EmojiObject : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;

  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    return {format.doubleProperty(QTextFormat::ImageWidth),
            format.doubleProperty(kEmojiAscentProperty)};
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                  const QTextFormat& format) override {
    const QRectF whole(rect.topLeft(), QSizeF(format.doubleProperty(QTextFormat::ImageWidth),
                                              format.doubleProperty(QTextFormat::ImageHeight)));
    if (format.hasProperty(QTextFormat::BackgroundBrush))
      painter->fillRect(whole, format.background());
    const QImage image = document
                             ->resource(QTextDocument::ImageResource,
                                        QUrl(format.stringProperty(QTextFormat::ImageName)))
                             .value<QImage>();
    painter->drawImage(whole, image);
  }
};

QStringList EmojiFamilies() {
  return {QStringLiteral("Noto Color Emoji"), QStringLiteral("DejaVu Sans Mono")};
}

QFont ConsoleFont() {
  QFont font;
  // DejaVu Sans Mono covers Cyrillic; "monospace" is the fontconfig fallback.
  font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSizeF(ConsoleView::kFontPointSize);
  return font;
}

// A copy of the selection in a document of its own, every emoji picture turned back into
// its characters (in the colour emoji font, with the picture's colours).
std::unique_ptr<QTextDocument> SelectionWithEmojiText(const QTextCursor& selection) {
  auto copy = std::make_unique<QTextDocument>();
  QTextCursor(copy.get()).insertFragment(QTextDocumentFragment(selection));
  std::vector<QTextFragment> pictures;
  for (QTextBlock b = copy->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().hasProperty(kEmojiTextProperty))
        pictures.push_back(it.fragment());
  // Last first, so that the positions of those before stay valid.
  for (auto f = pictures.rbegin(); f != pictures.rend(); ++f) {
    const QTextCharFormat picture = f->charFormat();
    QTextCharFormat text;
    if (picture.hasProperty(QTextFormat::ForegroundBrush)) text.setForeground(picture.foreground());
    if (picture.hasProperty(QTextFormat::BackgroundBrush)) text.setBackground(picture.background());
    text.setFontFamilies(EmojiFamilies());
    const QString characters = picture.stringProperty(kEmojiTextProperty);
    QTextCursor cursor(copy.get());
    // A fragment holds one object character per picture when pictures follow each other.
    for (int i = f->length() - 1; i >= 0; --i) {
      cursor.setPosition(f->position() + i);
      cursor.setPosition(f->position() + i + 1, QTextCursor::KeepAnchor);
      cursor.insertText(characters, text);
    }
  }
  return copy;
}

QMimeData* MimeOf(const QTextCursor& selection) {
  const std::unique_ptr<QTextDocument> copy = SelectionWithEmojiText(selection);
  auto* mime = new QMimeData;
  mime->setText(copy->toPlainText());
  mime->setHtml(copy->toHtml());
  return mime;
}

}  // namespace

ConsoleView::ConsoleView(QWidget* parent) : QTextBrowser(parent) {
  setFrameShape(QFrame::NoFrame);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // A log is read, not edited: no blinking caret, though the keyboard still selects.
  setCursorWidth(0);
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

  document()->documentLayout()->registerHandler(kEmojiObjectType, new EmojiObject(this));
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

double ConsoleView::PointSizeOf(const Console::StyledRun& run) const {
  const double base = font().pointSizeF() > 0 ? font().pointSizeF() : kFontPointSize;
  if (run.Heading) return base * 1.17;
  if (run.Small) return base * 0.83;
  return base;
}

QTextCharFormat ConsoleView::FormatOf(const Console::StyledRun& run) const {
  QTextCharFormat format;
  if (run.Foreground) format.setForeground(ToColor(*run.Foreground));
  if (run.Background) format.setBackground(ToColor(*run.Background));
  if (run.Bold || run.Heading) format.setFontWeight(QFont::Bold);
  if (run.Heading || run.Small) format.setFontPointSize(PointSizeOf(run));
  return format;
}

QTextCharFormat ConsoleView::EmojiPicture(const QString& text, const Console::StyledRun& run) {
  const double size = PointSizeOf(run);
  const QString key = text + QLatin1Char('@') + QString::number(size);
  auto found = m_emoji.constFind(key);
  if (found != m_emoji.constEnd()) return *found;

  // Without the colour emoji font first, the flag and the arrow come out as outlines.
  QFont emojiFont = ConsoleFont();
  emojiFont.setFamilies(EmojiFamilies());
  emojiFont.setPointSizeF(size);
  QFont lineFont = ConsoleFont();
  lineFont.setPointSizeF(size);
  const QFontMetricsF emoji(emojiFont, this);
  const QFontMetricsF line(lineFont, this);
  // The height of a line of text; the baseline where the text's is.
  const QSizeF logical(std::ceil(emoji.horizontalAdvance(text)),
                       std::ceil(line.ascent() + line.descent()));
  const qreal ratio = devicePixelRatioF();
  QImage image((logical * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setFont(emojiFont);
    painter.setPen(run.Foreground ? ToColor(*run.Foreground) : QColor(Qt::white));
    painter.drawText(QPointF(0, line.ascent()), text);
  }
  const QString name = QStringLiteral("emoji:%1").arg(m_emoji.size());
  document()->addResource(QTextDocument::ImageResource, QUrl(name), image);

  QTextCharFormat picture;
  picture.setObjectType(kEmojiObjectType);
  picture.setProperty(QTextFormat::ImageName, name);
  picture.setProperty(QTextFormat::ImageWidth, logical.width());
  picture.setProperty(QTextFormat::ImageHeight, logical.height());
  picture.setProperty(kEmojiAscentProperty, line.ascent());
  picture.setProperty(kEmojiTextProperty, text);
  m_emoji.insert(key, picture);
  return picture;
}

void ConsoleView::AppendLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  int inBlock = 0;
  for (const std::string& line : lines) {
    if (m_lineCount == 0)
      cursor.setBlockFormat(m_blockFormat);
    else if (inBlock == 0)
      cursor.insertBlock(m_blockFormat, QTextCharFormat());
    else
      cursor.insertText(QString(QChar::LineSeparator), QTextCharFormat());
    if (++inBlock == kLinesPerBlock) inBlock = 0;
    for (const Console::StyledRun& run : m_tokenizer.Line(line)) {
      QString text = QString::fromUtf8(run.Text.data(), static_cast<qsizetype>(run.Text.size()));
      if (run.Emoji) {
        QTextCharFormat picture = EmojiPicture(text, run);
        if (run.Background) picture.setBackground(ToColor(*run.Background));
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), picture);
        continue;
      }
      // A "<br>", or a lone CR, breaks the line on the page.
      text.replace(QLatin1Char('\r'), QChar::LineSeparator);
      text.replace(QLatin1Char('\n'), QChar::LineSeparator);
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
  // The pictures' images went with the document's resources.
  m_emoji.clear();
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
  QGuiApplication::clipboard()->setMimeData(MimeOf(selection));
  return true;
}

QString ConsoleView::SelectedText() const {
  return SelectionWithEmojiText(textCursor())->toPlainText();
}

QMimeData* ConsoleView::createMimeDataFromSelection() const { return MimeOf(textCursor()); }

void ConsoleView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier) {
    CopySelection();
    event->accept();
    return;
  }
  QTextBrowser::keyPressEvent(event);
}

}  // namespace Ui

#include "ConsoleView.moc"
