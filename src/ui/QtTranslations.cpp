#include "ui/QtTranslations.h"

namespace Ui {

QStringList QtTranslationFolders(const QString&) { return {}; }

bool InstallQtTranslations(const QStringList&) { return false; }

}  // namespace Ui
