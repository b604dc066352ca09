#include "ui/Dialogs.h"

#include <cstdlib>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace Ui {
namespace {

QString BoxText(const std::string& text) {
  // Message boxes break lines at LF; a CR would show as a stray glyph.
  return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Room left for the window's frame and title bar, which the window system adds outside
// the box's own height.
constexpr int kFrameAllowance = 48;

// The help as a message box would show it (question icon, the text, one OK button), but
// never taller than the screen's available height: the text scrolls inside, so the
// button stays clear of a taskbar on a 768-pixel screen.
void ShowHelpBox(QWidget* parent, const std::string& text) {
  QDialog box(parent);
  box.setWindowTitle(QStringLiteral("СПРАВКА"));
  auto* icon = new QLabel(&box);
  const int iconSize = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
  icon->setPixmap(
      box.style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, &box).pixmap(iconSize));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  auto* label = new QLabel(BoxText(text));
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* scroll = new QScrollArea(&box);
  scroll->setObjectName(QStringLiteral("helpScroll"));
  scroll->setWidget(label);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(scroll, 1);
  auto* layout = new QVBoxLayout(&box);
  layout->addLayout(row, 1);
  layout->addWidget(buttons);

  // As wide as the text with room for the scroll bar; as tall as the text when that fits.
  const QSize content = label->sizeHint();
  scroll->setMinimumWidth(content.width() + scroll->verticalScrollBar()->sizeHint().width() +
                          2 * label->fontMetrics().averageCharWidth());
  scroll->setMinimumHeight(std::min(content.height(), 4 * label->fontMetrics().height()));
  QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const int maxHeight = std::max(200, available.height() - kFrameAllowance);
  box.setMaximumHeight(maxHeight);
  const int others = box.sizeHint().height() - scroll->sizeHint().height();
  const int height = std::min(maxHeight, others + content.height());
  box.resize(box.sizeHint().width(), height);
  // Whole on the screen, title bar included.
  const int x = available.x() + std::max(0, (available.width() - box.width()) / 2);
  const int y = available.y() + std::max(kFrameAllowance / 2, (available.height() - height) / 2);
  box.move(x, y);
  box.exec();
}

class QtDialogs final : public IDialogs {
 public:
  bool AskYesNo(QWidget* parent, const std::string& caption, const std::string& text) override {
    return QMessageBox::question(parent, QString::fromStdString(caption), BoxText(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }

  void ShowError(QWidget* parent, const std::string& caption, const std::string& text) override {
    QMessageBox::critical(parent, QString::fromStdString(caption), BoxText(text));
  }

  void ShowHelp(QWidget* parent, const std::string& text) override { ShowHelpBox(parent, text); }

  void WaitBeforeExit(int ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  std::string AskSaveFileName(QWidget* parent, const std::string& caption,
                              const std::string& suggestedPath,
                              const std::string& filter) override {
    return QFileDialog::getSaveFileName(parent, QString::fromStdString(caption),
                                        QString::fromStdString(suggestedPath),
                                        QString::fromStdString(filter))
        .toStdString();
  }

  void ExitProcess(int code) override {
    // A run's worker may still be blocked in a step of the GUI thread; destroying
    // statics under it could crash, so the process ends without them. Every file
    // the program writes is complete and renamed before this point.
    std::fflush(nullptr);
    std::_Exit(code);
  }
};

}  // namespace

std::shared_ptr<IDialogs> MakeQtDialogs() { return std::make_shared<QtDialogs>(); }

}  // namespace Ui
