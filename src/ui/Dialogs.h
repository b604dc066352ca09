#pragma once
#include <memory>
#include <string>

class QWidget;

namespace Ui {

// Everything the window asks of the user through modal boxes, and the end of the
// process. Tests replace it to answer the questions and to record the exit.
// Texts use CR LF line breaks, as the program writes them.
class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // Question icon, buttons Yes and No; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const std::string& caption, const std::string& text) = 0;
  // Error icon.
  virtual void ShowError(QWidget* parent, const std::string& caption, const std::string& text) = 0;
  // Question icon, title "СПРАВКА".
  virtual void ShowHelp(QWidget* parent, const std::string& text) = 0;
  // Blocks the GUI thread for ms milliseconds before the process ends by itself.
  virtual void WaitBeforeExit(int ms) = 0;
  // Ends the process at once with the code; returns only when a test records it.
  virtual void ExitProcess(int code) = 0;
  // Asks where to save a file: the path chosen, or empty when the user cancelled.
  // filter is a file dialog filter ("Изображения PNG (*.png)"). Cancels unless
  // implemented, so a seam that knows nothing of files saves nothing.
  virtual std::string AskSaveFileName(QWidget* parent, const std::string& caption,
                                      const std::string& suggestedPath, const std::string& filter) {
    (void)parent;
    (void)caption;
    (void)suggestedPath;
    (void)filter;
    return {};
  }
};

// Message boxes of Qt and a real end of the process.
std::shared_ptr<IDialogs> MakeQtDialogs();

}  // namespace Ui
