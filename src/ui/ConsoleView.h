#pragma once
#include <QHash>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <string>
#include <vector>

#include "console/ConsoleMarkup.h"

namespace Console {
class ConsoleLog;
}

namespace Ui {

// The console page: the log's lines as styled runs on a dark page, in a monospace font,
// always scrolled to the newest line.
//
// The view is fed a batch of lines at a time (AppendLines: one hand-over of the worker)
// instead of reloading a page, so the cost of a line does not grow with the log. A batch
// is one block of the document (up to kLinesPerBlock lines, then another) whose lines
// are separated by line separators: a block per line would cost some 800 bytes of the
// document's bookkeeping for every line of a run that lasts for hours. Only the console's markup
// vocabulary and numeric character references are interpreted (Console::MarkupTokenizer); any other
// "<" or "&" shows as itself.
//
// Emoji (the chequered flag, the return arrow) are drawn once per sequence and size in
// the colour emoji font and shown as pictures: Qt would decode the emoji font's bitmap
// every time it lays out or paints such a glyph, which costs more than all the rest of
// the line. Copying gives back their characters.
//
// Use: create it, then Attach(log) once. Ctrl+C copies the selection as text and HTML.
class ConsoleView : public QTextBrowser {
  Q_OBJECT

 public:
  explicit ConsoleView(QWidget* parent = nullptr);

  // Shows the log's present lines and follows its changes from now on. This takes the
  // log's one listener; the log may outlive the view or the view the log.
  void Attach(Console::ConsoleLog& log);

  // Adds the lines at the end, then scrolls to the end.
  void AppendLines(const std::vector<std::string>& lines);
  // Empties the page, as when the log is cleared.
  void Clear();

  // Lines shown since the last clear (a "<br>" inside a line does not count).
  int LineCount() const { return m_lineCount; }

  // Puts the selection on the clipboard as plain text and HTML; false when nothing
  // is selected (the clipboard stays as it was).
  bool CopySelection();
  // The selection as plain text, emoji as their characters.
  QString SelectedText() const;

  static constexpr double kFontPointSize = 12.0;
  static constexpr int kLinesPerBlock = 64;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The context menu's copy and drags: emoji as their characters.
  QMimeData* createMimeDataFromSelection() const override;

 private:
  void ApplyPageLook();
  void ScrollToEnd();
  QTextCharFormat FormatOf(const Console::StyledRun& run) const;
  double PointSizeOf(const Console::StyledRun& run) const;
  // The picture of an emoji run, drawn on first use.
  QTextCharFormat EmojiPicture(const QString& text, const Console::StyledRun& run);

  Console::MarkupTokenizer m_tokenizer;
  // Picture formats by text and size; their images are resources of the document.
  QHash<QString, QTextCharFormat> m_emoji;
  QTextBlockFormat m_blockFormat;
  int m_lineCount = 0;
  // Set by every change; a scroll by the user clears it until the next change.
  bool m_followEnd = true;
};

}  // namespace Ui
