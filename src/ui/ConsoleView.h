#pragma once
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <string>
#include <vector>

#include "console/ConsoleMarkup.h"

namespace Console {
class ConsoleLog;
}

namespace Ui {

// The console page: every log line shown as one block of styled runs on a dark page,
// in a monospace font, always scrolled to the newest line.
//
// The view is fed line by line (AppendLines) instead of reloading a page, so the cost
// of a line does not grow with the log. Only the console's markup vocabulary and
// numeric character references are interpreted (Console::MarkupTokenizer); any other
// "<" or "&" shows as itself.
//
// Use: create it, then Attach(log) once. Ctrl+C copies the selection as text and HTML.
class ConsoleView : public QTextBrowser {
  Q_OBJECT

 public:
  explicit ConsoleView(QWidget* parent = nullptr);

  // Shows the log's present lines and follows its changes from now on. This takes the
  // log's one listener; the log may outlive the view or the view the log.
  void Attach(Console::ConsoleLog& log);

  // Adds one block per line at the end, then scrolls to the end.
  void AppendLines(const std::vector<std::string>& lines);
  // Empties the page, as when the log is cleared.
  void Clear();

  // Lines shown since the last clear (a "<br>" inside a line does not count).
  int LineCount() const { return m_lineCount; }

  // Puts the selection on the clipboard as plain text and HTML; false when nothing
  // is selected (the clipboard stays as it was).
  bool CopySelection();

  static constexpr double kFontPointSize = 12.0;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ApplyPageLook();
  void ScrollToEnd();
  QTextCharFormat FormatOf(const Console::StyledRun& run) const;

  Console::MarkupTokenizer m_tokenizer;
  QTextBlockFormat m_blockFormat;
  int m_lineCount = 0;
  // Set by every change; a scroll by the user clears it until the next change.
  bool m_followEnd = true;
};

}  // namespace Ui
