#pragma once
#include <QString>
#include <QStringList>

namespace Ui {

// Qt's own texts (the buttons of message boxes, the context menus of text fields,
// spin boxes and scroll bars) come from Qt's Russian catalogue "qtbase_ru", so the
// whole window speaks Russian whatever the desktop's language.

// Where the catalogue is looked for, in order: "translations" beside the executable
// (the installer puts it there), then Qt's own translations folder.
QStringList QtTranslationFolders(const QString& exeDir);

// Installs the catalogue from the first folder that holds it, in place of one that an
// earlier call installed; the application must exist. False when no folder holds it:
// Qt's texts stay English and the program goes on.
bool InstallQtTranslations(const QStringList& folders);

}  // namespace Ui
