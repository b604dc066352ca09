// The configuration file, the option controls' handlers, page switches, help, the
// window's bounds and the closing of the window.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QListWidget>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <map>

#include "app/CommandLine.h"
#include "app/RunOptions.h"
#include "app/Services.h"
#include "history/Database.h"
#include "net/ServiceSettings.h"
#include "ui/Dialogs.h"
#include "ui/TFormMain.h"

namespace Ui {
namespace {

QString Key(const char* key) { return QStringLiteral("State/") + QString::fromUtf8(key); }

const char* const kWindowStateKey = "FormMain_WindowState";
// Stored window states.
constexpr int kStateNormal = 0;
constexpr int kStateMinimised = 1;
constexpr int kStateMaximised = 2;

}  // namespace

std::string TFormMain::SettingsFile() const {
  return App::RunOptions().DataDir + "mtrkorvane.conf";
}

void TFormMain::OpenSettings() {
  m_settings =
      std::make_unique<QSettings>(QString::fromStdString(SettingsFile()), QSettings::IniFormat);
}

// The outside services' overrides; read once at start-up, never written.
void TFormMain::LoadServices() {
  std::map<std::string, std::string> section;
  m_settings->beginGroup(QStringLiteral("Services"));
  for (const QString& key : m_settings->childKeys()) {
    const QVariant value = m_settings->value(key);
    // An INI value with commas comes back as a list; the setting is the whole text.
    const QString text = value.typeId() == QMetaType::QStringList
                             ? value.toStringList().join(QLatin1Char(','))
                             : value.toString();
    section[key.toStdString()] = text.toStdString();
  }
  m_settings->endGroup();
  App::ApplyServiceOverrides(App::Services(), section);
  Net::SetExtraCaFile(App::Services().CaFile);
}

int TFormMain::ReadInt(const char* key, int defaultValue) const {
  // Read as text: QVariant::toInt would wrap a too large number and call it valid.
  bool ok = false;
  const int value = m_settings->value(Key(key)).toString().trimmed().toInt(&ok);
  return ok ? value : defaultValue;
}

bool TFormMain::ReadFlag(const char* key, bool defaultValue) const {
  return ReadInt(key, defaultValue ? 1 : 0) != 0;
}

QString TFormMain::ReadText(const char* key) const {
  const QVariant value = m_settings->value(Key(key));
  // An INI value with commas comes back as a list; the setting is the whole text.
  return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                  : value.toString();
}

void TFormMain::WriteText(const char* key, const QString& value) {
  if (!m_settings) return;
  m_settings->setValue(Key(key), value);
  SaveStore();
}

// Each write reaches the file at once, together with the window's state. When the
// file cannot be written the controls and the run options keep the user's choice;
// the console says so once.
void TFormMain::WriteInt(const char* key, int value) {
  if (!m_settings) return;  // before start-up opened the store
  m_settings->setValue(Key(key), value);
  SaveStore();
}

void TFormMain::SaveStore() {
  int state = kStateNormal;
  if (windowState() & Qt::WindowMaximized)
    state = kStateMaximised;
  else if (windowState() & Qt::WindowMinimized)
    state = kStateMinimised;
  m_settings->setValue(Key(kWindowStateKey), state);
  m_settings->sync();
  if (m_settings->status() != QSettings::NoError && !m_settingsFailureShown) {
    m_settingsFailureShown = true;
    AppendLine("<span style=\"color:#FF0000;\">Не удалось сохранить настройки в файл</span> " +
               SettingsFile());
  }
}

void TFormMain::LoadState() {
  move(ReadInt("FormMain_Left", 30), ReadInt("FormMain_Top", 80));
  resize(ReadInt("FormMain_Width", 850), ReadInt("FormMain_Height", 600));
  auto& o = App::RunOptions();
  {
    const QSignalBlocker block(seSnt);
    seSnt->setValue(ReadInt("MaxSnt", 30));  // the spin box holds it within 5..300
  }
  {
    int index = ReadInt("NetworkQualityCriteria", 0);
    // Only three criteria exist; anything else stored falls back to the first.
    if (index < 0 || index > 2) index = 0;
    const QSignalBlocker block(rgNetworkQualityCriteriaItems);
    rgNetworkQualityCriteriaItems->button(index)->setChecked(true);
    App::CriterionThresholds(index, o.LossLow, o.LossHigh);
  }
  {
    const QSignalBlocker block(cbSendReport);
    cbSendReport->setChecked(ReadFlag("SendReport", true));
    o.SendReport = cbSendReport->isChecked();
  }
  {
    const QSignalBlocker block(cbCheckPubHosts);
    cbCheckPubHosts->setChecked(ReadFlag("CheckPubHosts", true));
    o.CheckPubHosts = cbCheckPubHosts->isChecked();
  }
  const int state = ReadInt(kWindowStateKey, kStateNormal);
  m_storedWindowState = state == kStateMaximised || state == kStateMinimised ? state : kStateNormal;
}

void TFormMain::ShowInStoredState() {
  if (m_storedWindowState == kStateMaximised)
    showMaximized();
  else if (m_storedWindowState == kStateMinimised)
    showMinimized();
  else
    show();
}

void TFormMain::seSntChange() { WriteInt("MaxSnt", seSnt->value()); }

void TFormMain::rgNetworkQualityCriteriaClick() {
  const int index = CriteriaIndex();
  auto& o = App::RunOptions();
  App::CriterionThresholds(index, o.LossLow, o.LossHigh);
  WriteInt("NetworkQualityCriteria", index);
}

void TFormMain::cbSendReportChange() {
  App::RunOptions().SendReport = cbSendReport->isChecked();
  WriteInt("SendReport", cbSendReport->isChecked() ? 1 : 0);
  RefreshReportServerLabel();
}

void TFormMain::cbCheckPubHostsChange() {
  App::RunOptions().CheckPubHosts = cbCheckPubHosts->isChecked();
  WriteInt("CheckPubHosts", cbCheckPubHosts->isChecked() ? 1 : 0);
}

void TFormMain::miSelectAllClick() {
  for (int i = 0; i < cgTracert->count(); ++i) cgTracert->item(i)->setCheckState(Qt::Checked);
}

void TFormMain::miDeSelectAllClick() {
  for (int i = 0; i < cgTracert->count(); ++i) cgTracert->item(i)->setCheckState(Qt::Unchecked);
}

void TFormMain::tbnOptionsClick() { pcMain->setCurrentIndex(1); }

void TFormMain::tbnTargetsClick() { pcMain->setCurrentIndex(2); }

void TFormMain::tbtnHelpClick() { ShowCommandLineHelp(false); }

void TFormMain::ShowCommandLineHelp(bool withFsr) {
  m_dialogs->ShowHelp(this, App::CommandLineHelpText(withFsr, App::Services().DefaultReportURL));
}

// The stored bounds are always those of the normal window: the position of its frame
// (what move() takes back at the next start) and the size of its inside. A minimised
// window keeps both; reading its inside position instead would move the window by the
// width of its frame at every start.
void TFormMain::WriteBounds() {
  if (!m_settings || (windowState() & Qt::WindowMaximized)) return;
  m_settings->setValue(Key("FormMain_Left"), pos().x());
  m_settings->setValue(Key("FormMain_Top"), pos().y());
  m_settings->setValue(Key("FormMain_Width"), width());
  m_settings->setValue(Key("FormMain_Height"), height());
  SaveStore();
}

void TFormMain::FormWindowStateChange() { WriteBounds(); }

void TFormMain::FormCloseQuery() {
  WriteBounds();
  if (m_settings && (windowState() & Qt::WindowMaximized)) SaveStore();
  // The worker is told to stop and left to wind down on its own.
  if (m_worker) ForgetWorker(true);
  // The history file alone holds everything recorded, for a user who copies it.
  History::CheckpointFile(History::HistoryFilePath(App::RunOptions().DataDir));
}

void TFormMain::closeEvent(QCloseEvent* event) {
  FormCloseQuery();
  event->accept();
}

void TFormMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) FormWindowStateChange();
}

}  // namespace Ui
