// The window's controls, their look, and the operations the rest of the window uses
// to change them.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/RunOptions.h"
#include "app/Services.h"
#include "ui/ConsoleView.h"
#include "ui/FlashProgressBar.h"
#include "ui/Icons.h"
#include "ui/TFormMain.h"

namespace Ui {
namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Hints keep the program's CR LF breaks; a tool tip breaks at LF.
QString Hint(const char* utf8) {
  return Q(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

const QColor kLightGreen(0x80, 0xFF, 0x80);
// The two bottom panels take a dark colour like a desktop background.
const QColor kPanelColour(0x1F, 0x2A, 0x36);
const QColor kProblemRed(255, 0, 0);
const QColor kNoProblemGreen(0, 128, 0);

constexpr int kBorder = 8;
constexpr int kToolbarHeight = 76;
constexpr int kButtonSize = 76;
constexpr int kBottomHeight = 80;
constexpr int kSrtLineHeight = 26;

// A page whose children keep their design places; one child may follow the page's
// size (anchored to all four sides).
class AnchorPage : public QWidget {
 public:
  using QWidget::QWidget;
  void Anchor(QWidget* child, int rightMargin, int bottomMargin) {
    m_child = child;
    m_right = rightMargin;
    m_bottom = bottomMargin;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (!m_child) return;
    const QRect g = m_child->geometry();
    m_child->setGeometry(g.x(), g.y(), std::max(0, width() - g.x() - m_right),
                         std::max(0, height() - g.y() - m_bottom));
  }

 private:
  QWidget* m_child = nullptr;
  int m_right = 0;
  int m_bottom = 0;
};

// The entries of a check-list tick wherever they are clicked with the left button, not
// only on their small box, and on Space or Select when they have the focus.
class CheckListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    const Qt::ItemFlags flags = model->flags(index);
    if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled))
      return QStyledItemDelegate::editorEvent(event, model, option, index);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        // Taken, so that the release below is the only toggle of a click.
        return OnEntry(event, option);
      case QEvent::MouseButtonRelease:
        if (!OnEntry(event, option)) return false;
        break;
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
        break;
      }
      default:
        return false;
    }
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }

 private:
  static bool OnEntry(QEvent* event, const QStyleOptionViewItem& option) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    return mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint());
  }
};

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
  if (QLayout* line = label->parentWidget()->layout()) line->activate();
}

QFrame* LoweredPanel(QWidget* parent, const char* name) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(Q(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setAutoFillBackground(true);
  Colour(panel, QPalette::Window, kPanelColour);
  return panel;
}

// A scroll area whose size hint does not depend on its content: the window's layout asks
// every page for its size hint, and a long word-wrapped text would be laid out for it
// while its page is not even shown.
class InfoScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override { return {320, 360}; }
};

// The information texts are long: a smaller font keeps them whole at the window's
// minimum size, and a frameless scroll area keeps them readable if a font is larger.
// Set the label's text after this, so that it is laid out only when its page shows.
QScrollArea* InfoArea(QWidget* parent, QLabel* label, const char* name) {
  QFont font = label->font();
  font.setPointSizeF(8.0);
  label->setFont(font);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* area = new InfoScrollArea(parent);
  area->setObjectName(QString::fromUtf8(name));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(label);
  area->viewport()->setAutoFillBackground(false);
  label->setAutoFillBackground(false);
  return area;
}

const char* const kInf1Lines[] = {
    "Если в папке приложения будет обнаружен файл ",
    "targets.txt,в котором будут перечислены доменные ",
    "имена хостов, то список объектов трассировки ",
    "будет загружен из этого файла.",
    "",
    "Пример:",
    "www.wikipedia.org",
    "www.google.com",
    "www.cloudflare.com",
    "",
    "",
    "Указать свой собственный список объектов",
    "трассировки можно так же  через любой другой ",
    "сторонний файл через опцию ",
    "--source-targets file|-st file,",
    "где file - файл списка объектов трассировки.",
    "Эта опция имеет приоритет перед файлом",
    "targets.txt. ",
    "",
    "Единичный объект трассировки можно указать ",
    "через опцию ",
    "--target host|-t host,",
    "где host - домен или IP.",
    "Эта опция имеет приоритет перед файлом",
    "targets.txt. ",
    "",
    "Обе опции взаимоисключающие: ",
    "либо одна, либо другая.",
};

QString Inf2Text(const std::string& defaultReportUrl) {
  const char* const head[] = {
      "Если в папке приложения будет обнаружен файл ",
      "sendreportto.txt, в котром будет всего одна строка ",
      "с веб-адресом, то отправка отчётов о наличии сетевых ",
      "проблем будет осуществляться по данному веб-адресу ",
      "HTTP-методом POST",
      "MimeType application/x-www-form-urlencoded",
      "с двумя параметрами",
      "host=EncodeURLElement(host)",
      "text=EncodeURLElement(text)",
      "где",
      "host - имя объекта трассировки",
      "text - собственно mtr-отчёт по проблемному объекту ",
      "трассировки",
      "",
      "Поддерживаются как HTTP так и HTTPS",
      "",
      "",
      "Пример:",
  };
  const char* const tail[] = {
      "",
      "",
      "Указать свой собственный адрес отправки отчётов ",
      "можно так же через опцию ",
      "--send-report-to host|-srt host,",
      "где host - домен или IP.",
      "Эта опция имеет приоритет перед файлом",
      "sendreportto.txt.",
  };
  QStringList lines;
  for (const char* line : head) lines << Q(line);
  lines << QString::fromStdString(defaultReportUrl + "/");
  for (const char* line : tail) lines << Q(line);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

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

  UpdateInfoTexts();
}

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

  SetStartStopFace(false);
  connect(tbtnStartStop, &QToolButton::clicked, this, [this] { tbtnStartStopClick(); });
  connect(tbnOptions, &QToolButton::clicked, this, [this] { tbnOptionsClick(); });
  connect(tbnTargets, &QToolButton::clicked, this, [this] { tbnTargetsClick(); });
  connect(tbtnSelfUpdate, &QToolButton::clicked, this, [this] { tbtnSelfUpdateClick(); });
  connect(tbtnHelp, &QToolButton::clicked, this, [this] { tbtnHelpClick(); });
  return PanelToolbarMainBackGround;
}

QWidget* TFormMain::BuildOptionsPage() {
  auto* page = new AnchorPage(pcMain);
  TabSheetOptions = page;
  page->setObjectName(QStringLiteral("TabSheetOptions"));

  rgNetworkQualityCriteria = new QGroupBox(Q("Критерии качества сети"), page);
  rgNetworkQualityCriteria->setObjectName(QStringLiteral("rgNetworkQualityCriteria"));
  rgNetworkQualityCriteria->setGeometry(8, 16, 291, 77);
  rgNetworkQualityCriteria->setToolTip(
      Hint("Сетевой доступ считается качественным, \r\nесли в ходе трассировки потерь (Loss%) не "
           "\r\nболее чем...\r\n\r\nЗдесь можно выбрать уровень требований\r\nк качеству сетевого "
           "доступа.\r\n\r\nЧем выше уровень требований, тем меньше\r\nсетевых помех должно быть в "
           "ходе трассировки\r\nдо выбранных объектов."));
  auto* items = new QVBoxLayout(rgNetworkQualityCriteria);
  items->setContentsMargins(8, 0, 8, 2);
  items->setSpacing(0);
  rgNetworkQualityCriteriaItems = new QButtonGroup(rgNetworkQualityCriteria);
  const char* const captions[] = {"Высокие ( Loss >= 1..4 % )", "Средние ( Loss >= 5..10 % )",
                                  "Низкие   ( Loss >= 11..20 % )"};
  for (int i = 0; i < 3; ++i) {
    auto* item = new QRadioButton(Q(captions[i]), rgNetworkQualityCriteria);
    item->setObjectName(QStringLiteral("rgNetworkQualityCriteria_%1").arg(i));
    rgNetworkQualityCriteriaItems->addButton(item, i);
    items->addWidget(item, 1);
  }
  rgNetworkQualityCriteriaItems->button(0)->setChecked(true);
  connect(rgNetworkQualityCriteriaItems, &QButtonGroup::idClicked, this,
          [this](int) { rgNetworkQualityCriteriaClick(); });

  LabelSESnt = new QLabel(QStringLiteral("Max Snt:"), page);
  LabelSESnt->setObjectName(QStringLiteral("LabelSESnt"));
  LabelSESnt->setGeometry(8, 104, 124, 23);
  LabelSESnt->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LabelSESnt->setToolTip(Q("Максимальное количество отсылаемых пакетов"));

  seSnt = new QSpinBox(page);
  seSnt->setObjectName(QStringLiteral("seSnt"));
  seSnt->setGeometry(148, 104, 117, 23);
  seSnt->setRange(5, 300);
  seSnt->setValue(30);
  seSnt->setToolTip(Hint("Максимальное количество\r\nотсылаемых пакетов\r\n(от 5 до 300)"));
  connect(seSnt, &QSpinBox::valueChanged, this, [this](int) { seSntChange(); });

  cbSendReport = new QCheckBox(Q("Отправлять отчёты о проблемах"), page);
  cbSendReport->setObjectName(QStringLiteral("cbSendReport"));
  cbSendReport->move(8, 144);
  cbSendReport->adjustSize();
  cbSendReport->setChecked(true);
  cbSendReport->setToolTip(
      Hint("При обнаружении сетевых проблем\r\nна объекте трассировки\r\nавтоматически "
           "отправлять отчёт\r\nв сетевую службу проекта"));
  connect(cbSendReport, &QCheckBox::toggled, this, [this](bool) { cbSendReportChange(); });

  cbCheckPubHosts = new QCheckBox(Q("Проверка доступности публичных серверов"), page);
  cbCheckPubHosts->setObjectName(QStringLiteral("cbCheckPubHosts"));
  cbCheckPubHosts->move(8, 172);
  cbCheckPubHosts->adjustSize();
  cbCheckPubHosts->setChecked(true);
  cbCheckPubHosts->setToolTip(
      Hint("Предварительная проверка доступности ресурсов Сети\r\nпутём опроса публичных "
           "серверов Сети"));
  connect(cbCheckPubHosts, &QCheckBox::toggled, this, [this](bool) { cbCheckPubHostsChange(); });

  LabelInf2 = new QLabel;
  LabelInf2->setObjectName(QStringLiteral("LabelInf2"));
  QScrollArea* inf2 = InfoArea(page, LabelInf2, "LabelInf2Area");
  inf2->setGeometry(336, 16, 327, 357);
  page->Anchor(inf2, 8, 8);
  BuildHistoryOptions(page);
  return page;
}

QWidget* TFormMain::BuildSourcesPage() {
  TabSheetSources = new QWidget(pcMain);
  TabSheetSources->setObjectName(QStringLiteral("TabSheetSources"));
  auto* row = new QHBoxLayout(TabSheetSources);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  cgTracertBox = new QGroupBox(Q("Объекты трассировки"), TabSheetSources);
  cgTracertBox->setObjectName(QStringLiteral("cgTracertBox"));
  cgTracertBox->setFixedWidth(344);
  auto* boxLayout = new QVBoxLayout(cgTracertBox);
  boxLayout->setContentsMargins(6, 4, 6, 6);
  cgTracert = new QListWidget(cgTracertBox);
  cgTracert->setObjectName(QStringLiteral("cgTracert"));
  const QString hint = Hint(
      "Объекты трассировки по которым собирается\r\nинформация о качестве сетевого доступа "
      "между \r\nвашим ISP и серврами объектов трассировки.");
  cgTracertBox->setToolTip(hint);
  cgTracert->setToolTip(hint);
  cgTracert->setFrameShape(QFrame::NoFrame);
  cgTracert->setSelectionMode(QAbstractItemView::NoSelection);
  cgTracert->setItemDelegate(new CheckListDelegate(cgTracert));
  boxLayout->addWidget(cgTracert);

  pmTracert = new QMenu(cgTracert);
  pmTracert->setObjectName(QStringLiteral("pmTracert"));
  miSelectAll = pmTracert->addAction(Q("Выделить всё"));
  miSelectAll->setObjectName(QStringLiteral("miSelectAll"));
  miDeSelectAll = pmTracert->addAction(Q("Снять всё"));
  miDeSelectAll->setObjectName(QStringLiteral("miDeSelectAll"));
  connect(miSelectAll, &QAction::triggered, this, [this] { miSelectAllClick(); });
  connect(miDeSelectAll, &QAction::triggered, this, [this] { miDeSelectAllClick(); });
  cgTracert->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(cgTracert, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmTracert->popup(cgTracert->viewport()->mapToGlobal(at)); });
  row->addWidget(cgTracertBox);

  LabelInf1 = new QLabel;
  LabelInf1->setObjectName(QStringLiteral("LabelInf1"));
  LabelInf1->setContentsMargins(kBorder, kBorder, kBorder, 0);
  row->addWidget(InfoArea(TabSheetSources, LabelInf1, "LabelInf1Area"), 1);
  QStringList lines;
  for (const char* line : kInf1Lines) lines << Q(line);
  LabelInf1->setText(lines.join(QLatin1Char('\n')));

  FillTargets(App::Services().DefaultTargets);
  return TabSheetSources;
}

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

void TFormMain::UpdateInfoTexts() {
  LabelInf2->setText(Inf2Text(App::Services().DefaultReportURL));
}

void TFormMain::SetStatusText(const QString& text) { ShowNow(LabelWarning, text); }

void TFormMain::SetCurrentObjectText(const QString& text) { ShowNow(LabelCurrentHost, text); }

void TFormMain::ShowProblemsLabel(bool problems) {
  Colour(LabelWarning2, QPalette::Window, problems ? kProblemRed : kNoProblemGreen);
  LabelWarning2->show();
  ShowNow(LabelWarning2, problems ? Q("  есть проблемы  ") : Q("  проблем нет  "));
}

void TFormMain::SetStartStopFace(bool running) {
  tbtnStartStop->setProperty("tag", running ? 1 : 0);
  tbtnStartStop->setText(running ? Q("Стоп") : Q("Старт"));
  tbtnStartStop->setToolTip(running ? Q("Прервать трассировку выбранных объектов")
                                    : Q("Старт трассировки выбранных объектов"));
  tbtnStartStop->setIcon(ToolbarIcon(running ? ToolbarImage::Stop : ToolbarImage::Start));
}

void TFormMain::LockRunSettings(bool locked) {
  for (QWidget* control :
       {static_cast<QWidget*>(tbtnSelfUpdate), static_cast<QWidget*>(cgTracert),
        static_cast<QWidget*>(cbCheckPubHosts), static_cast<QWidget*>(rgNetworkQualityCriteria),
        static_cast<QWidget*>(seSnt), static_cast<QWidget*>(cbSendReport)}) {
    control->setEnabled(!locked);
  }
}

void TFormMain::RefreshReportServerLabel() {
  ShowNow(LabelSRTAddress, QString::fromStdString(App::ReportServerLabel(
                               App::RunOptions(), App::Services().DefaultReportURL)));
}

void TFormMain::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void TFormMain::FillTargets(const std::vector<std::string>& targets) {
  cgTracert->clear();
  for (const std::string& target : targets) {
    auto* item = new QListWidgetItem(QString::fromStdString(target), cgTracert);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
}

int TFormMain::CriteriaIndex() const { return rgNetworkQualityCriteriaItems->checkedId(); }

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
  if (++TimerWarningTag > 2) TimerWarningTag = 0;
  LabelWarning->repaint();
}

}  // namespace Ui
