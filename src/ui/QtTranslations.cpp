/*
 * Keeps at most one Qt translator for "qtbase_ru" installed. Each call first removes and deletes
 * the one an earlier call installed, then tries the folders in order until one loads.
 */
#include "ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace Ui {
namespace {

// The one catalogue this module installed, kept for the life of the application.
QTranslator* g_installed = nullptr;

}  // namespace

QStringList QtTranslationFolders(const QString& exeDir) {
  return {exeDir + QStringLiteral("translations"),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool InstallQtTranslations(const QStringList& folders) {
  if (g_installed != nullptr) {
    QCoreApplication::removeTranslator(g_installed);
    delete g_installed;
    g_installed = nullptr;
  }
  for (const QString& folder : folders) {
    auto translator = std::make_unique<QTranslator>();
    // A folder without a loadable catalogue is skipped; if installing fails, the unique_ptr
    // deletes the translator and g_installed stays null.
    if (!translator->load(QStringLiteral("qtbase_ru"), folder)) continue;
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    g_installed = translator.release();
    return true;
  }
  return false;
}

}  // namespace Ui
