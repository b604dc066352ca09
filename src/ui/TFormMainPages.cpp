// The "Опции" and "Объекты трассировки" pages: their controls and information texts.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Services.h"
#include "ui/TFormMain.h"
#include "ui/TFormMainLook.h"

namespace Ui {
namespace {

// Converts a UTF-8 literal to QString without touching its line breaks; captions and info lines
// use it, while tool-tip texts with CR LF go through Hint instead.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// A page whose children keep their design places; one child may follow the page's
// size (anchored to all four sides).
class AnchorPage : public QWidget {
 public:
  using QWidget::QWidget;
  // Remembers a single child, so a second call replaces the first and only the last anchored child
  // follows the page; the margins are the distances kept from the page's right and bottom edges.
  void Anchor(QWidget* child, int rightMargin, int bottomMargin) {
    m_child = child;
    m_right = rightMargin;
    m_bottom = bottomMargin;
  }

 protected:
  // The child keeps its left and top and gets a new width and height from the page's size: a
  // 680x400 page with the child at x=336, y=16 and margins of 8 gives 680-336-8 = 336 wide and
  // 400-16-8 = 376 high.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Until Anchor is called a resize does only the base class's work.
    if (!m_child) return;
    const QRect g = m_child->geometry();
    // The zero floor keeps a page narrower or shorter than the child's corner plus margin from
    // asking for a negative size.
    m_child->setGeometry(g.x(), g.y(), std::max(0, width() - g.x() - m_right),
                         std::max(0, height() - g.y() - m_bottom));
  }

 private:
  // Only pointed at; this field does not delete the child.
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
  // Entries that are not both checkable and enabled get the default handling; for the others each
  // event type is decided below, and every path that reaches the end toggles the check state
  // through the model.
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
      // A release toggles only when it is the left button inside the entry; any other release
      // returns false and leaves the state.
      case QEvent::MouseButtonRelease:
        if (!OnEntry(event, option)) return false;
        break;
      // Only Space and Select toggle; other keys return false, so the view keeps them for
      // navigation.
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
        break;
      }
      default:
        return false;
    }
    // Any state but Checked, partially checked included, becomes Checked, and Checked becomes
    // Unchecked; setData's result tells the view whether the event was handled.
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }

 private:
  // The cast is unchecked because only press, double-click and release events are passed here;
  // option.rect is the entry's whole rectangle, which is why a click anywhere on the row counts.
  static bool OnEntry(QEvent* event, const QStyleOptionViewItem& option) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    return mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint());
  }
};

// A scroll area whose size hint does not depend on its content: the window's layout asks
// every page for its size hint, and a long word-wrapped text would be laid out for it
// while its page is not even shown.
class InfoScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // A fixed 320x360 whatever the label holds; the area still grows and shrinks with its layout or
  // anchor.
  QSize sizeHint() const override { return {320, 360}; }
};

// The information texts are long: a smaller font keeps them whole at the window's
// minimum size, and a frameless scroll area keeps them readable if a font is larger.
// Set the label's text after this, so that it is laid out only when its page shows.
QScrollArea* InfoArea(QWidget* parent, QLabel* label, const char* name) {
  // The 8-point size is set on a copy of the label's font, so its family and weight stay.
  QFont font = label->font();
  font.setPointSizeF(8.0);
  label->setFont(font);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The area is parented to the given page, and setWidget takes the parentless label into the
  // area, so the label needs no owner of its own.
  auto* area = new InfoScrollArea(parent);
  area->setObjectName(QString::fromUtf8(name));
  area->setFrameShape(QFrame::NoFrame);
  // With the label resized to the viewport and no horizontal bar, the text wraps at the area's
  // width and scrolls only vertically.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(label);
  // Both fills are off so the page's background shows through the frameless area.
  area->viewport()->setAutoFillBackground(false);
  label->setAutoFillBackground(false);
  return area;
}

// One entry per line; BuildSourcesPage joins them with LF, empty entries become blank lines and
// trailing spaces stay.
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

// Joins the head lines, the given URL with a slash appended, and the tail lines with LF: a URL
// "abc" gives the line "abc/", and an empty URL a line holding only "/".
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

// Places each control at a fixed position, stores it in the form's member and connects its change
// signal to the form's handler; the info label is left without text until UpdateInfoTexts fills
// it.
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
  // The button group makes the three radio buttons exclusive and gives each an id equal to its
  // index in captions, 0 to 2; the handler reads the choice again itself.
  rgNetworkQualityCriteriaItems = new QButtonGroup(rgNetworkQualityCriteria);
  const char* const captions[] = {"Высокие ( Loss >= 1..4 % )", "Средние ( Loss >= 5..10 % )",
                                  "Низкие   ( Loss >= 11..20 % )"};
  // The count 3 matches the captions array.
  for (int i = 0; i < 3; ++i) {
    auto* item = new QRadioButton(Q(captions[i]), rgNetworkQualityCriteria);
    item->setObjectName(QStringLiteral("rgNetworkQualityCriteria_%1").arg(i));
    rgNetworkQualityCriteriaItems->addButton(item, i);
    items->addWidget(item, 1);
  }
  // Checked before the connect below, so this first choice calls no handler and writes nothing;
  // the same order holds for the spin box and both check boxes.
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
  // The range matches the hint's 5 to 300; QSpinBox clamps any value outside it.
  seSnt->setRange(5, 300);
  seSnt->setValue(30);
  seSnt->setToolTip(Hint("Максимальное количество\r\nотсылаемых пакетов\r\n(от 5 до 300)"));
  // valueChanged fires on every step or typed digit, and each one reaches seSntChange.
  connect(seSnt, &QSpinBox::valueChanged, this, [this](int) { seSntChange(); });

  cbSendReport = new QCheckBox(Q("Отправлять отчёты о проблемах"), page);
  cbSendReport->setObjectName(QStringLiteral("cbSendReport"));
  cbSendReport->move(8, 144);
  // Sizes the box to its caption, since no layout on this page does it.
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

  // Created without a parent; InfoArea makes it the scroll area's content.
  LabelInf2 = new QLabel;
  LabelInf2->setObjectName(QStringLiteral("LabelInf2"));
  QScrollArea* inf2 = InfoArea(page, LabelInf2, "LabelInf2Area");
  // The starting place; Anchor then keeps its left and top and stretches it to 8 pixels from the
  // page's right and bottom on every resize.
  inf2->setGeometry(336, 16, 327, 357);
  page->Anchor(inf2, 8, 8);
  // The history controls are added to this same page.
  BuildHistoryOptions(page);
  return page;
}

// Unlike the options page, uses a row layout: the fixed-width target box on the left and the info
// area taking the rest through its stretch of 1.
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
  // With no selection, a click on an entry does nothing but the delegate's toggle.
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
  // The list then emits customContextMenuRequested with a point in viewport coordinates, mapped to
  // the screen before the menu pops up.
  cgTracert->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(cgTracert, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmTracert->popup(cgTracert->viewport()->mapToGlobal(at)); });
  row->addWidget(cgTracertBox);

  LabelInf1 = new QLabel;
  LabelInf1->setObjectName(QStringLiteral("LabelInf1"));
  // Insets the text inside the scroll area on three sides, with no bottom margin.
  LabelInf1->setContentsMargins(kBorder, kBorder, kBorder, 0);
  row->addWidget(InfoArea(TabSheetSources, LabelInf1, "LabelInf1Area"), 1);
  QStringList lines;
  for (const char* line : kInf1Lines) lines << Q(line);
  // The text is set after InfoArea, as InfoArea requires.
  LabelInf1->setText(lines.join(QLatin1Char('\n')));

  // The list is filled from the default targets when the page is built.
  FillTargets(App::Services().DefaultTargets);
  return TabSheetSources;
}

// Rebuilds the report text from the current DefaultReportURL, replacing any earlier text, so
// calling it again after the URL changes shows the new address.
void TFormMain::UpdateInfoTexts() {
  LabelInf2->setText(Inf2Text(App::Services().DefaultReportURL));
}

}  // namespace Ui
