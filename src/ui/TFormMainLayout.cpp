// The window's frame (toolbar, tabs, progress bars, bottom panel), its timers, and the
// operations the rest of the window uses to change its controls.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "ui/ConsoleView.h"
#include "ui/FlashProgressBar.h"
#include "ui/Icons.h"
#include "ui/TFormMain.h"
#include "ui/TFormMainLook.h"

namespace Ui {
namespace {

// Every caption and hint in this file is a UTF-8 literal, so it goes through here rather than
// through QString's Latin-1 or locale conversions.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Text colour for the changing values (report-server address, current object) on the dark bottom
// panels; their fixed titles use white.
const QColor kLightGreen(0x80, 0xFF, 0x80);
// The two bottom panels take a dark colour like a desktop background.
const QColor kPanelColour(0x1F, 0x2A, 0x36);
// Window colours of LabelWarning2: red for losses found, green for none.
const QColor kProblemRed(255, 0, 0);
const QColor kNoProblemGreen(0, 128, 0);

// The toolbar strip is exactly one button high, so the 76-pixel buttons fill it with no margin;
// their 48-pixel icons sit inside.
constexpr int kToolbarHeight = 76;
constexpr int kButtonSize = 76;
// Fixed height of the bottom panel: the 26-pixel report-server line, then the status panel, which
// takes whatever is left after the kBorder margins.
constexpr int kBottomHeight = 80;
constexpr int kSrtLineHeight = 26;

// Icon-only, auto-raised and never focused. The caption is still set as text, and SetStartStopFace
// changes it, but this style does not draw it. The icon size matches ToolbarImageSize, as
// ToolbarIcon needs for its drawn disabled images.
QToolButton* ToolButton(QWidget* parent, const char* name, const char* caption, const char* hint,
                        ToolbarImage image) {
  auto* button = new QToolButton(parent);
  button->setObjectName(Q(name));
  button->setText(Q(caption));
  button->setToolTip(Hint(hint));
  button->setIcon(ToolbarIcon(image));
  button->setIconSize(QSize(ToolbarImageSize, ToolbarImageSize));
  button->setFixedSize(kButtonSize, kButtonSize);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QFrame* Separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setFixedHeight(kButtonSize - 16);
  return line;
}

// Copies the widget's palette, changes one role and sets it back, so the widget's other colours
// stay as they were.
void Colour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette p = widget->palette();
  p.setColor(role, colour);
  widget->setPalette(p);
}

QLabel* BottomLabel(QWidget* parent, const char* name, const char* text, const QColor& colour,
                    const char* hint) {
  auto* label = new QLabel(Q(text), parent);
  label->setObjectName(Q(name));
  Colour(label, QPalette::WindowText, colour);
  label->setToolTip(Hint(hint));
  return label;
}

// Sets the label's text and lays out its line at once. A repaint made before the event
// loop runs again (the busy indicator's, or the window's before the wait after the last
// cycle) would otherwise show the new text in the old text's width, cut at both ends.
void ShowNow(QLabel* label, const QString& text) {
  label->setText(text);
  // Only a parent with a layout is re-laid out. Each label passed here sits in a layout made in
  // BuildBottomPanel, and each has a parent, which this line relies on.
  if (QLayout* line = label->parentWidget()->layout()) line->activate();
}

// The Window colour only shows because autoFillBackground is on; without it the sunken frame would
// be drawn over the parent's background.
QFrame* LoweredPanel(QWidget* parent, const char* name) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(Q(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setAutoFillBackground(true);
  Colour(panel, QPalette::Window, kPanelColour);
  return panel;
}

}  // namespace

// The order matters: BuildHistoryPage connects to pcMain's currentChanged, so pcMain must exist
// before the pages are added. The tabs end up at indices 0 to 3: console, options, trace objects,
// history. HtmlViewer is attached to m_log here, so the console shows the log from the start.
void TFormMain::BuildLayout() {
  setObjectName(QStringLiteral("FormMain"));
  setWindowIcon(AppIcon());
  setMinimumSize(700, 600);
  resize(850, 600);
  move(30, 80);

  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  PanelBG = new QWidget(central);
  PanelBG->setObjectName(QStringLiteral("PanelBG"));
  auto* bg = new QVBoxLayout(PanelBG);
  bg->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  bg->setSpacing(0);
  bg->addWidget(BuildToolbar());

  pcMain = new QTabWidget(PanelBG);
  pcMain->setObjectName(QStringLiteral("pcMain"));
  TabSheetHTMLDebug = new QWidget(pcMain);
  TabSheetHTMLDebug->setObjectName(QStringLiteral("TabSheetHTMLDebug"));
  auto* consoleLayout = new QVBoxLayout(TabSheetHTMLDebug);
  consoleLayout->setContentsMargins(0, 0, 0, 0);
  HtmlViewer = new ConsoleView(TabSheetHTMLDebug);
  HtmlViewer->setObjectName(QStringLiteral("HtmlViewer"));
  HtmlViewer->setFrameShape(QFrame::NoFrame);
  HtmlViewer->Attach(m_log);
  consoleLayout->addWidget(HtmlViewer);
  pcMain->addTab(TabSheetHTMLDebug, Q("Консоль"));
  pcMain->addTab(BuildOptionsPage(), Q("Опции"));
  pcMain->addTab(BuildSourcesPage(), Q("Объекты трассировки"));
  pcMain->addTab(BuildHistoryPage(), Q("История"));
  // Stretch 1 gives pcMain all the spare height; the toolbar and both progress bars keep their
  // fixed heights.
  bg->addWidget(pcMain, 1);

  BGRAFlashProgressBar2 = new TBGRAFlashProgressBar(PanelBG);
  BGRAFlashProgressBar2->setObjectName(QStringLiteral("BGRAFlashProgressBar2"));
  BGRAFlashProgressBar2->setToolTip(Q("Текущий цикл"));
  BGRAFlashProgressBar2->setFixedHeight(TBGRAFlashProgressBar::kBarHeight);
  bg->addWidget(BGRAFlashProgressBar2);
  BGRAFlashProgressBar1 = new TBGRAFlashProgressBar(PanelBG);
  BGRAFlashProgressBar1->setObjectName(QStringLiteral("BGRAFlashProgressBar1"));
  BGRAFlashProgressBar1->setToolTip(Q("Текущая итерация или прогресс обновления"));
  BGRAFlashProgressBar1->setFixedHeight(TBGRAFlashProgressBar::kBarHeight);
  bg->addWidget(BGRAFlashProgressBar1);

  outer->addWidget(PanelBG, 1);
  outer->addWidget(BuildBottomPanel());
  setCentralWidget(central);

  // The three timers are only configured here: intervals of 1 s, 60 s and 1 s, with their
  // handlers. Starting and stopping them is left to the run-control code.
  TimerWarning.setObjectName(QStringLiteral("TimerWarning"));
  TimerWarning.setInterval(1000);
  connect(&TimerWarning, &QTimer::timeout, this, &TFormMain::TimerWarningTimer);
  TimerCountRestart.setObjectName(QStringLiteral("TimerCountRestart"));
  TimerCountRestart.setInterval(60000);
  connect(&TimerCountRestart, &QTimer::timeout, this, &TFormMain::TimerCountRestartTimer);
  TimerCountRestartBySecond.setObjectName(QStringLiteral("TimerCountRestartBySecond"));
  TimerCountRestartBySecond.setInterval(1000);
  connect(&TimerCountRestartBySecond, &QTimer::timeout, this,
          &TFormMain::TimerCountRestartBySecondTimer);

  // Called last, because it may touch any control built above.
  UpdateInfoTexts();
}

// Start, options, targets and update sit on the left, and help sits on the right. The stretch
// between the two groups pushes help to the strip's far edge as the window widens.
QWidget* TFormMain::BuildToolbar() {
  PanelToolbarMainBackGround = new QWidget(PanelBG);
  PanelToolbarMainBackGround->setObjectName(QStringLiteral("PanelToolbarMainBackGround"));
  PanelToolbarMainBackGround->setFixedHeight(kToolbarHeight);
  auto* strip = new QHBoxLayout(PanelToolbarMainBackGround);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(0);

  ToolBarMenu = new QWidget(PanelToolbarMainBackGround);
  ToolBarMenu->setObjectName(QStringLiteral("ToolBarMenu"));
  auto* menu = new QHBoxLayout(ToolBarMenu);
  menu->setContentsMargins(0, 0, 0, 0);
  menu->setSpacing(0);
  tbtnStartStop = ToolButton(ToolBarMenu, "tbtnStartStop", "Старт",
                             "Старт трассировки выбранных объектов", ToolbarImage::Start);
  tbnOptions = ToolButton(ToolBarMenu, "tbnOptions", "Опции", "Опции", ToolbarImage::Options);
  tbnTargets =
      ToolButton(ToolBarMenu, "tbnTargets", "Цель", "Объекты трассировки", ToolbarImage::Targets);
  tbtnSelfUpdate = ToolButton(ToolBarMenu, "tbtnSelfUpdate", "Обновление", "Проверить обновление",
                              ToolbarImage::Update);
  menu->addWidget(tbtnStartStop);
  menu->addWidget(Separator(ToolBarMenu));
  menu->addWidget(tbnOptions);
  menu->addWidget(tbnTargets);
  menu->addWidget(Separator(ToolBarMenu));
  menu->addWidget(tbtnSelfUpdate);
  strip->addWidget(ToolBarMenu);
  strip->addStretch(1);

  ToolBarHelp = new QWidget(PanelToolbarMainBackGround);
  ToolBarHelp->setObjectName(QStringLiteral("ToolBarHelp"));
  auto* help = new QHBoxLayout(ToolBarHelp);
  help->setContentsMargins(0, 0, 0, 0);
  tbtnHelp = ToolButton(ToolBarHelp, "tbtnHelp", "Справка", "Справка", ToolbarImage::Help);
  help->addWidget(tbtnHelp);
  strip->addWidget(ToolBarHelp);

  // Gives the start button its idle face (caption, hint, Start icon, tag 0) before any run;
  // SetStartStopFace(true) switches it to the Stop face.
  SetStartStopFace(false);
  connect(tbtnStartStop, &QToolButton::clicked, this, [this] { tbtnStartStopClick(); });
  connect(tbnOptions, &QToolButton::clicked, this, [this] { tbnOptionsClick(); });
  connect(tbnTargets, &QToolButton::clicked, this, [this] { tbnTargetsClick(); });
  connect(tbtnSelfUpdate, &QToolButton::clicked, this, [this] { tbtnSelfUpdateClick(); });
  connect(tbtnHelp, &QToolButton::clicked, this, [this] { tbtnHelpClick(); });
  return PanelToolbarMainBackGround;
}

// Built as a child of the window and then placed by BuildLayout in the outer column, below
// PanelBG. Its fixed height keeps the status lines the same size however tall the window is.
QWidget* TFormMain::BuildBottomPanel() {
  PanelBottom = new QWidget(this);
  PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
  PanelBottom->setFixedHeight(kBottomHeight);
  auto* column = new QVBoxLayout(PanelBottom);
  column->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  column->setSpacing(0);

  const char* const srtHint = "Текущий адрес сревера отчётов о проблемах";
  PanelSRTInfo = LoweredPanel(PanelBottom, "PanelSRTInfo");
  PanelSRTInfo->setFixedHeight(kSrtLineHeight);
  auto* srt = new QHBoxLayout(PanelSRTInfo);
  srt->setContentsMargins(4, 0, 4, 0);
  srt->setSpacing(0);
  // Both server labels share one hint; the address label takes the line's spare width (stretch 1),
  // so a long address is not cut at the title.
  LabelSRTTitle =
      BottomLabel(PanelSRTInfo, "LabelSRTTitle", "Сервер отчётов: ", Qt::white, srtHint);
  LabelSRTAddress = BottomLabel(PanelSRTInfo, "LabelSRTAddress", "", kLightGreen, srtHint);
  srt->addWidget(LabelSRTTitle);
  srt->addWidget(LabelSRTAddress, 1);
  column->addWidget(PanelSRTInfo);

  PanelWarning = LoweredPanel(PanelBottom, "PanelWarning");
  auto* status = new QHBoxLayout(PanelWarning);
  status->setContentsMargins(4, 4, 4, 4);
  status->setSpacing(8);
  LabelWarning = BottomLabel(PanelWarning, "LabelWarning", "Ничего не происходит", Qt::white,
                             "Текущий статус приложения");
  LabelWarning->setAlignment(Qt::AlignCenter);
  LabelCurrentHost = BottomLabel(PanelWarning, "LabelCurrentHost", "ожидание", kLightGreen,
                                 "Текущий объект трассировки\r\nили текущий процесс");
  LabelCurrentHost->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // When the line is too short for all three, the status and the indicator keep their
  // whole texts and the current object gives way.
  LabelCurrentHost->setMinimumWidth(1);
  // The problems indicator starts hidden. It stays hidden until ShowProblemsLabel first runs,
  // which sets its colour and text, so no indicator shows before a run has reported.
  LabelWarning2 = BottomLabel(PanelWarning, "LabelWarning2", "  проблемы  ", Qt::white,
                              "Индикатор наличия проблем\r\n(наличия потерь)");
  LabelWarning2->setAlignment(Qt::AlignCenter);
  LabelWarning2->setAutoFillBackground(true);
  Colour(LabelWarning2, QPalette::Window, kProblemRed);
  LabelWarning2->hide();
  status->addWidget(LabelWarning);
  status->addWidget(LabelCurrentHost, 1);
  status->addWidget(LabelWarning2);
  column->addWidget(PanelWarning, 1);
  return PanelBottom;
}

// Status and current-object texts go through ShowNow, so a repaint before the next event-loop pass
// shows them at their new width.
void TFormMain::SetStatusText(const QString& text) { ShowNow(LabelWarning, text); }

void TFormMain::SetCurrentObjectText(const QString& text) { ShowNow(LabelCurrentHost, text); }

// The colour is set and the label shown before ShowNow re-lays out the line, so that layout pass
// already counts the indicator as visible. Example: true gives red with the "есть проблемы" text;
// false gives green.
void TFormMain::ShowProblemsLabel(bool problems) {
  Colour(LabelWarning2, QPalette::Window, problems ? kProblemRed : kNoProblemGreen);
  LabelWarning2->show();
  ShowNow(LabelWarning2, problems ? Q("  есть проблемы  ") : Q("  проблем нет  "));
}

void TFormMain::SetStartStopFace(bool running) {
  // A dynamic property "tag" on the button: 1 while a run is on, 0 otherwise, set together with
  // the caption, hint and icon.
  tbtnStartStop->setProperty("tag", running ? 1 : 0);
  tbtnStartStop->setText(running ? Q("Стоп") : Q("Старт"));
  tbtnStartStop->setToolTip(running ? Q("Прервать трассировку выбранных объектов")
                                    : Q("Старт трассировки выбранных объектов"));
  tbtnStartStop->setIcon(ToolbarIcon(running ? ToolbarImage::Stop : ToolbarImage::Start));
}

// Six controls are enabled or disabled together. Start/stop, options, targets, help and the
// history-days spin box are not in the list, so they stay usable during a run. It must be called
// only after the options and sources pages have set these pointers.
void TFormMain::LockRunSettings(bool locked) {
  for (QWidget* control :
       {static_cast<QWidget*>(tbtnSelfUpdate), static_cast<QWidget*>(cgTracert),
        static_cast<QWidget*>(cbCheckPubHosts), static_cast<QWidget*>(rgNetworkQualityCriteria),
        static_cast<QWidget*>(seSnt), static_cast<QWidget*>(cbSendReport)}) {
    control->setEnabled(!locked);
  }
}

void TFormMain::RefreshReportServerLabel() {
  // The address text comes from the current run options and the services' default report URL, and
  // is laid out at once through ShowNow.
  ShowNow(LabelSRTAddress, QString::fromStdString(App::ReportServerLabel(
                               App::RunOptions(), App::Services().DefaultReportURL)));
}

// Runs the events pending at this moment once, on the calling thread; handlers such as button
// clicks or timers may run inside this call.
void TFormMain::ProcessPendingEvents() { QCoreApplication::processEvents(); }

// Replaces the whole list. Each target becomes a checkable, enabled, unchecked item without
// ItemIsSelectable, so clicks toggle the check box but never select the row. Duplicate names
// become separate items.
void TFormMain::FillTargets(const std::vector<std::string>& targets) {
  cgTracert->clear();
  for (const std::string& target : targets) {
    auto* item = new QListWidgetItem(QString::fromStdString(target), cgTracert);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
}

// QButtonGroup::checkedId gives the id of the checked criterion, or -1 when none is checked.
int TFormMain::CriteriaIndex() const { return rgNetworkQualityCriteriaItems->checkedId(); }

// Names are returned in list order, one per checked item; an empty vector means nothing is
// checked.
std::vector<std::string> TFormMain::CheckedTargets() const {
  std::vector<std::string> targets;
  for (int i = 0; i < cgTracert->count(); ++i) {
    if (cgTracert->item(i)->checkState() == Qt::Checked)
      targets.push_back(cgTracert->item(i)->text().toStdString());
  }
  return targets;
}

// Busy indicator: three phases a second apart; the phase outlives the run.
void TFormMain::TimerWarningTimer() {
  // The cycle suffix is read on every tick, but only phase 2 shows it.
  const QString suffix = CycleSuffix();
  switch (TimerWarningTag) {
    case 0:
      SetStatusText(Q("Программа не зависла"));
      break;
    case 1:
      SetStatusText(Q("ЖДИТЕ"));
      break;
    case 2:
      SetStatusText(Q("Идёт процесс трассировки") + suffix);
      break;
    default:
      break;
  }
  // The phase steps 0, 1, 2, 0. Example: at tag 2 the process text is shown, ++ makes it 3, which
  // is above 2, so it goes back to 0 for the next second.
  if (++TimerWarningTag > 2) TimerWarningTag = 0;
  // repaint() paints at once instead of waiting for the event loop, so the new phase shows even
  // when events are not being processed.
  LabelWarning->repaint();
}

}  // namespace Ui
