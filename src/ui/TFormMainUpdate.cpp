// The window as host of the update check and receiver of download progress, and the
// console appends every part of the window uses.
#include <QCoreApplication>
#include <QTabWidget>
#include <QToolButton>

#include "app/CurrentValues.h"
#include "net/SelfUpdate.h"
#include "ui/Dialogs.h"
#include "ui/FlashProgressBar.h"
#include "ui/TFormMain.h"

namespace Ui {

void TFormMain::tbtnSelfUpdateClick() { Net::RunSelfUpdate(*this, App::CurrentUpdateSettings()); }

void TFormMain::SetUpdateButtonEnabled(bool enabled) { tbtnSelfUpdate->setEnabled(enabled); }

void TFormMain::ShowConsolePage() { pcMain->setCurrentIndex(0); }

void TFormMain::AppendLine(const std::string& entry) { m_log.AppendLine(entry); }

bool TFormMain::AskYesNo(const std::string& caption, const std::string& text) {
  return m_dialogs->AskYesNo(this, caption, text);
}

void TFormMain::SetStepProgressPosition(int position) { BGRAFlashProgressBar1->setValue(position); }

void TFormMain::ExitProcess(int code) { m_dialogs->ExitProcess(code); }

void TFormMain::ReportProgress(const std::string& /*text*/, int32_t current, int32_t total) {
  if (total != -1) BGRAFlashProgressBar1->setMaximum(total);
  BGRAFlashProgressBar1->setValue(current);
  QCoreApplication::processEvents();
}

}  // namespace Ui
