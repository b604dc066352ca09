#include <QApplication>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/RunOptions.h"
#include "platform/HostInfo.h"
#include "ui/QtTranslations.h"
#include "ui/TFormMain.h"
#include "ui/TerminationSignals.h"
#include "ui/WarmUp.h"

int main(int argc, char* argv[]) {
  Ui::StartFontConfigWarmUp();
  Ui::StartSourceHostLookUp();
  App::SetExeDir(Platform::ExecutableDir());
  App::RunOptions().AppPlatform = Platform::SystemName();
  // The program reads its whole command line before Qt takes its own options out of
  // what it is given; Qt gets only the arguments the program's options leave alone.
  const std::vector<std::string> args = Platform::ProgramArguments(argc, argv);
  std::vector<std::string> qtArgs = App::ArgumentsForQt(args);
  qtArgs.insert(qtArgs.begin(), argc > 0 ? argv[0] : "mtrkorvane");
  std::vector<char*> qtArgv;
  for (std::string& a : qtArgs) qtArgv.push_back(a.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArgs.size());
  QApplication app(qtArgc, qtArgv.data());
  Ui::StartCurlWarmUp();
  // Qt takes the C library's locale from the environment; numbers are always printed
  // with a point.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("mtrkorvane"));
  // Qt's own buttons and menus in Russian, whatever the desktop's language.
  Ui::InstallQtTranslations(
      Ui::QtTranslationFolders(QString::fromStdString(App::RunOptions().ExeDir)));

  Ui::TFormMain window;
  const Ui::TerminationSignals closeOnSignal(&window);
  if (!window.FormCreate(args)) return 0;
  // Ended while a box of the start-up was open: the window is never shown.
  if (Ui::TerminationSignals::Requested()) return 0;
  window.ShowInStoredState();
  const int code = app.exec();
  // A stopped run's worker may still be winding down; the process ends without
  // destroying what it might still touch. Settings and result files are already on disk.
  std::fflush(nullptr);
  std::_Exit(code);
}
