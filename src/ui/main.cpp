#include <unistd.h>

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "app/RunOptions.h"
#include "platform/HostInfo.h"
#include "ui/QtTranslations.h"
#include "ui/TFormMain.h"
#include "ui/WarmUp.h"

int main(int argc, char* argv[]) {
  Ui::StartFontConfigWarmUp();
  App::SetExeDir(Platform::ExecutableDir());
  QApplication app(argc, argv);
  Ui::StartCurlWarmUp();
  // Qt takes the C library's locale from the environment; numbers are always printed
  // with a point.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("mtrkorvane"));
  // Qt's own buttons and menus in Russian, whatever the desktop's language.
  Ui::InstallQtTranslations(
      Ui::QtTranslationFolders(QString::fromStdString(App::RunOptions().ExeDir)));

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  Ui::TFormMain window;
  if (!window.FormCreate(args)) return 0;
  window.ShowInStoredState();
  const int code = app.exec();
  // A stopped run's worker may still be winding down; the process ends without
  // destroying what it might still touch. Settings and result files are already on disk.
  std::fflush(nullptr);
  ::_exit(code);
}
