// The page's exports: the chart as a picture, the traces of the period as CSV, and
// the report for the provider's support.
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPixmap>
#include <QtCharts/QChart>
#include <ctime>

#include "app/RunOptions.h"
#include "base/ReplacingFile.h"
#include "console/Stamps.h"
#include "history/Export.h"
#include "history/SupportReport.h"
#include "ui/Dialogs.h"
#include "ui/HistoryPage.h"

namespace Ui {
namespace {

// Both overloads build a QString from UTF-8, so the Russian captions below keep their letters
// whether they come as literals or as std::string.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

// Grabs HistoryChartPanel, the chart together with its legend, and encodes it as PNG in memory.
// btnSavePngClick treats an empty result as a failure.
QByteArray HistoryPage::ChartPng() const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  HistoryChartPanel->grab().save(&buffer, "PNG");
  return bytes;
}

// Joins the home folder, kind, the target's file-name part and the local date with spaces, then
// the extension. The date comes from Now(), so a test clock also sets the name.
std::string HistoryPage::SuggestedPath(const std::string& kind,
                                       const std::string& extension) const {
  const std::string date = Console::DateStamp(Console::LocalTime(static_cast<std::time_t>(Now())));
  return QDir::homePath().toStdString() + "/" + kind + " " +
         History::FileNamePart(CurrentTarget()) + " " + date + extension;
}

// Shows the failure in the status line, and also as a red line in the window's log when a console
// sink is set.
void HistoryPage::ReportFailure(const std::string& what, const std::string& path) {
  ShowStatus(Q("Не удалось записать ") + Q(what) + QStringLiteral(" ") + Q(path));
  if (m_consoleLine)
    m_consoleLine("<span style=\"color:#FF0000;\">Не удалось записать " + what + "</span> " + path);
}

void HistoryPage::btnSavePngClick() {
  const std::string path = m_dialogs->AskSaveFileName(
      this, "Сохранить график", SuggestedPath("История", ".png"), "Изображения PNG (*.png)");
  // A cancelled dialog gives an empty path, and nothing is written.
  if (path.empty()) return;
  const QByteArray png = ChartPng();
  // An empty picture skips the write through short-circuiting and is reported the same way as a
  // failed write.
  if (png.isEmpty() ||
      !Base::ReplaceFileContent(
          path, std::string_view(png.constData(), static_cast<size_t>(png.size())))) {
    ReportFailure("график", path);
    return;
  }
  ShowStatus(Q("График сохранён: ") + Q(path));
}

void HistoryPage::btnExportCsvClick() {
  const std::string target = CurrentTarget();
  // With no target chosen, the dialog is not even opened.
  if (target.empty()) return;
  const std::string path = m_dialogs->AskSaveFileName(
      this, "Экспорт CSV", SuggestedPath("История", ".csv"), "Таблицы CSV (*.csv)");
  if (path.empty()) return;
  History::Database db;
  // A missing or unreadable history ends the export here without a message.
  if (!OpenHistory(db, false)) return;
  // Reads the same m_from..m_to period that the chart shows, so the CSV matches it.
  const std::string csv = History::TracesCsv(History::ReadTraces(db, target, m_from, m_to));
  db.Close();
  if (!Base::ReplaceFileContent(path, csv)) {
    ReportFailure("файл CSV", path);
    return;
  }
  ShowStatus(Q("Трассировки выбранного периода сохранены: ") + Q(path));
}

void HistoryPage::btnSupportReportClick() {
  const std::string target = CurrentTarget();
  if (target.empty()) return;
  // The time is taken once, so the report's contents and its offered file name agree.
  const int64_t made = Now();
  History::SupportReportRequest request;
  request.Target = target;
  request.From = m_from;
  request.To = m_to;
  request.Made = made;
  request.AppVersion = App::RunOptions().AppVersion;
  request.HideMyNetwork = cbHideMyNetwork->isChecked();
  // Read first: whether the target itself is hidden decides the name offered.
  History::SupportReportData data;
  {
    History::Database db;
    if (!OpenHistory(db, false)) return;
    data = History::ReadSupportReport(db, request);
  }
  const std::string path = m_dialogs->AskSaveFileName(
      this, "Отчёт для поддержки",
      QDir::homePath().toStdString() + "/" +
          History::SupportReportBaseName(data.Request.Target, made) + ".html",
      "Страницы HTML (*.html)");
  if (path.empty()) return;
  QByteArray png;
  // When hiding changes the target's name, the chart is retitled only for the grab and then
  // restored.
  if (data.Request.Target != target) {
    // The chart's title names the target too.
    const QString title = HistoryChart->title();
    HistoryChart->setTitle(Q(data.Request.Target) + QStringLiteral(" — ") +
                           cbHistoryRange->currentText());
    png = ChartPng();
    HistoryChart->setTitle(title);
  } else {
    png = ChartPng();
  }
  data.Request.ChartPng.assign(png.constData(), static_cast<size_t>(png.size()));
  const History::SupportReportFiles files = History::RenderSupportReport(data);
  // WriteSupportReport returns an empty string on success, otherwise the path it failed to write,
  // and that path, not the chosen one, goes into the failure message.
  const std::string failed = History::WriteSupportReport(files, path);
  if (!failed.empty()) {
    ReportFailure("отчёт для поддержки", failed);
    return;
  }
  // The status names both saved files: the HTML path derived from the chosen path and the text
  // file derived from that HTML path.
  const std::string htmlPath = History::HtmlPathFor(path);
  ShowStatus(Q("Отчёт для поддержки сохранён: ") + Q(htmlPath) + Q(" и ") +
             Q(History::TextPathFor(htmlPath)));
}

}  // namespace Ui
