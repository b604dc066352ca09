#include "ui/Dialogs.h"

#include <unistd.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <chrono>
#include <cstdio>
#include <thread>

namespace Ui {
namespace {

QString BoxText(const std::string& text) {
  // Message boxes break lines at LF; a CR would show as a stray glyph.
  return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

class QtDialogs final : public IDialogs {
 public:
  bool AskYesNo(QWidget* parent, const std::string& caption, const std::string& text) override {
    return QMessageBox::question(parent, QString::fromStdString(caption), BoxText(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }

  void ShowError(QWidget* parent, const std::string& caption, const std::string& text) override {
    QMessageBox::critical(parent, QString::fromStdString(caption), BoxText(text));
  }

  void ShowHelp(QWidget* parent, const std::string& text) override {
    QMessageBox box(QMessageBox::Question, QStringLiteral("СПРАВКА"), BoxText(text),
                    QMessageBox::Ok, parent);
    box.exec();
  }

  void WaitBeforeExit(int ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  std::string AskSaveFileName(QWidget* parent, const std::string& caption,
                              const std::string& suggestedPath,
                              const std::string& filter) override {
    return QFileDialog::getSaveFileName(parent, QString::fromStdString(caption),
                                        QString::fromStdString(suggestedPath),
                                        QString::fromStdString(filter))
        .toStdString();
  }

  void ExitProcess(int code) override {
    // A run's worker may still be blocked in a step of the GUI thread; destroying
    // statics under it could crash, so the process ends without them. Every file
    // the program writes is complete and renamed before this point.
    std::fflush(nullptr);
    ::_exit(code);
  }
};

}  // namespace

std::shared_ptr<IDialogs> MakeQtDialogs() { return std::make_shared<QtDialogs>(); }

}  // namespace Ui
