/*
 * Runs the listening from a window and shows what it reports. The buttons start and stop
 * listening_, which is given this window as its RequestEvents; the reports come back through
 * LogLine, RequestAccepted and ReplySent. Those three only queue their work, so the log and labels
 * are touched by the window's own thread alone. Stopping has a fixed order: stop, deliver the
 * queued reports, then write the closing lines. The view menu moves the controls to fill or free
 * the tool bar's place.
 */
#include "server/server_window.h"

#include "platform/net/tcp_server.h"
#include "platform/ui/guard.h"
#include "platform/ui/message_box.h"
#include "platform/ui/pictures.h"
#include "server/server_settings_dialog.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <string>

namespace lumivo::server {

namespace {

// The tool bar stands at the top and the first group box begins at row 32, so this is the distance
// that closes or opens the gap.
constexpr int kToolBarRows = 32;

QPushButton* PictureButton(QWidget* parent, const QString& caption, const QIcon& icon) {
  auto* button = new QPushButton(icon, caption, parent);
  button->setIconSize(QSize(16, 16));
  return button;
}

}  // namespace

TServer1::TServer1(const app::Forms& forms)
    : ui::Form(QStringLiteral("Server"), ui::BorderStyle::SizeToolWin),
      forms_(forms),
      bindingAddress_(net::kDefaultBindAddress),
      listening_(std::string(kInitialPermittedFolder), static_cast<RequestEvents&>(*this)) {
  // Used by index below: 0 start, 2 stop, 4 settings, 5 close. A change of order changes the
  // pictures on the menu and the buttons.
  ImageList1 = {ui::Icon(ui::Picture::Start),   ui::Icon(ui::Picture::Pause),    ui::Icon(ui::Picture::Stop),
                ui::Icon(ui::Picture::Receive), ui::Icon(ui::Picture::Settings), ui::Icon(ui::Picture::Close)};
  QWidget* client = Client();

  // Main menu.
  QMenuBar* menu = MainMenu();
  N1 = menu->addMenu(QStringLiteral("ファイル"));
  N2 = N1->addAction(ImageList1[4], QStringLiteral("設定"));
  N3 = N1->addAction(ImageList1[5], QStringLiteral("閉じる"));
  N4 = menu->addMenu(QStringLiteral("表示"));
  N5 = N4->addAction(QStringLiteral("ツールバーを隠す"));
  N6 = N4->addAction(QStringLiteral("ツールバーを表示する"));
  // An action group is exclusive by default: checking one of the two items unchecks the other.
  auto* radio = new QActionGroup(this);
  for (QAction* item : {N5, N6}) {
    item->setCheckable(true);
    radio->addAction(item);
  }
  // Matches the tool bar being shown at first. It also sets checkedViewItem_, which N5Click
  // compares before it moves anything.
  CheckViewItem(N6);

  // Tool bar: start, settings, stop.
  ToolBar1 = ui::Place(new QToolBar(client), 0, 0, 498, 29);
  ToolBar1->setIconSize(QSize(16, 16));
  ToolBar1->setMovable(false);
  auto toolButton = [this](const QIcon& icon) {
    auto* button = new QToolButton(ToolBar1);
    button->setIcon(icon);
    button->setAutoRaise(true);
    button->setFixedSize(23, 22);
    // Tool buttons are for the mouse, as on the client window; Tab passes them.
    button->setFocusPolicy(Qt::NoFocus);
    ToolBar1->addWidget(button);
    return button;
  };
  ToolButton1 = toolButton(ImageList1[0]);
  ToolButton3 = toolButton(ImageList1[4]);
  ToolButton2 = toolButton(ImageList1[2]);

  // Listening control.
  GroupBox1 = ui::Place(new ui::GroupBox(client), 0, 32, 497, 41);
  BitBtn1 = ui::Place(PictureButton(GroupBox1, QStringLiteral("リスニング状態開始"), ImageList1[0]), 208, 8, 129, 25);
  BitBtn2 = ui::Place(PictureButton(GroupBox1, QStringLiteral("リスニング状態終了"), ImageList1[2]), 352, 8, 129, 25);

  // Latest path and size.
  GroupBox2 = ui::Place(new ui::GroupBox(client), 0, 72, 497, 33);
  Label3 = new ui::Label(QStringLiteral("ファイルパス："), GroupBox2, 8, 13);
  Label1 = new ui::Label(QString(), GroupBox2, 76, 13);
  GroupBox3 = ui::Place(new ui::GroupBox(client), 0, 104, 497, 33);
  Label4 = new ui::Label(QStringLiteral("サイズ（bytes）："), GroupBox3, 8, 13);
  Label2 = new ui::Label(QString(), GroupBox3, 92, 13);

  // The log: wrapping, without scroll bars, written by the program only.
  Memo1 = ui::Place(new QPlainTextEdit(client), 0, 136, 489, 305);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui::MakeLog(Memo1);
  SetFirstControl(BitBtn1);

  SetSizeLimits(497, 497, 510, 510);
  AutoSizeToControls();
  SetDesignedPlace(277, 226);

  ui::OnSignal(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  ui::OnSignal(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  ui::OnSignal(ToolButton1, &QToolButton::clicked, this, [this] { ToolButton1Click(); });
  ui::OnSignal(ToolButton2, &QToolButton::clicked, this, [this] { ToolButton2Click(); });
  ui::OnSignal(ToolButton3, &QToolButton::clicked, this, [this] { ToolButton3Click(); });
  // The menu item shares the tool button's handler, so both open the same dialog.
  ui::OnSignal(N2, &QAction::triggered, this, [this] { ToolButton3Click(); });
  ui::OnSignal(N3, &QAction::triggered, this, [this] { N3Click(); });
  ui::OnSignal(N5, &QAction::triggered, this, [this] { N5Click(); });
  ui::OnSignal(N6, &QAction::triggered, this, [this] { N6Click(); });
}

TServer1::~TServer1() {
  // No connection may report into a window that is going away.
  listening_.Stop();
}

// Puts the window in its idle state: the start buttons stay enabled, the stop buttons are switched
// off.
void TServer1::FormCreate() {
  Log(QStringLiteral("No listening state."));
  BitBtn2->setEnabled(false);
  ToolButton2->setEnabled(false);
  ui::SetHint(ToolButton1, QStringLiteral("リスニング状態を開始する。"));
  ui::SetHint(ToolButton2, QStringLiteral("リスニング状態を終了する。"));
  ui::SetHint(ToolButton3, QStringLiteral("受信許可フォルダと\n待受けポート番号を\n設定できる。"));
}

void TServer1::Log(const QString& line) { Memo1->appendPlainText(line); }

// Each pair is the opposite of the other, so a listening cannot be started twice or stopped while
// idle from the buttons.
void TServer1::SetListeningButtons(bool listening) {
  BitBtn1->setEnabled(!listening);
  ToolButton1->setEnabled(!listening);
  BitBtn2->setEnabled(listening);
  ToolButton2->setEnabled(listening);
}

// If Start throws, nothing below runs: the log gets no line and the start buttons stay usable for
// another try. The port is read here, which is why a change in the settings dialog waits for the
// next start.
void TServer1::StartListening() {
  listening_.Start(bindingAddress_, bindingPort_);
  // Requests are served while this box is open.
  ui::ShowMessage(QStringLiteral("リスニング開始しました"));
  // Written after the box is closed, so lines of requests served meanwhile can stand above it.
  Log(QStringLiteral("Listening state."));
  SetListeningButtons(true);
}

void TServer1::StopListening() {
  // Within the stop's deadline: work that does not end by then is let go of,
  // and its reports are dropped.
  listening_.Stop();
  // Every connection that ended has queued all its reports by now: show them
  // before the lines of the stop.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TServer1::BitBtn1Click() { StartListening(); }
void TServer1::ToolButton1Click() { StartListening(); }

// Logs the end before the box, while ToolButton2Click logs it after. With the box open, the log
// already shows "Listening end." here but not there; the final lines are the same.
void TServer1::BitBtn2Click() {
  StopListening();
  Log(QStringLiteral("Listening end."));
  ui::ShowMessage(QStringLiteral("リスニング終了しました"));
  Log(QStringLiteral("No listening state."));
  SetListeningButtons(false);
}

void TServer1::ToolButton2Click() {
  StopListening();
  ui::ShowMessage(QStringLiteral("リスニング終了しました"));
  Log(QStringLiteral("Listening end."));
  Log(QStringLiteral("No listening state."));
  SetListeningButtons(false);
}

// Modal over this window; a port applied there is stored through SetBindingPort.
void TServer1::ToolButton3Click() { forms_.Sersetf->ShowModal(); }

void TServer1::N3Click() { close(); }

void TServer1::FormClose() {
  // A window closed while idle shows no box.
  if (listening_.IsListening()) {
    StopListening();
    Log(QStringLiteral("Listening end."));
    ui::ShowMessage(QStringLiteral("リスニング終了しました"));
  }
  // The window is shown again later rather than rebuilt, so buttons and log are put back to the
  // idle state. The clearing also takes away the "Listening end." written above, which is seen
  // only while the box is open.
  SetListeningButtons(false);
  Memo1->clear();
  Log(QStringLiteral("No listening state."));
}

void TServer1::CheckViewItem(QAction* item) {
  item->setChecked(true);
  // Remembered separately because Qt has already checked an item by the time its triggered signal
  // arrives; isChecked could not tell which one was in force before.
  checkedViewItem_ = item;
}

// Shifts everything below the tool bar by dy rows, negative for up.
void TServer1::MoveForToolBar(int dy) {
  for (QWidget* control : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GroupBox2),
                           static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(Memo1)}) {
    control->move(control->x(), control->y() + dy);
  }
  // Keeps the log's lower edge where it was before the move: with dy = -32 its top goes from 136
  // to 104 and its height from 305 to 337, and both end at 441.
  Memo1->resize(Memo1->width(), Memo1->height() - dy);
  const QSize client = ClientSize();
  SetClientSize(client.width(), client.height() + dy);
  AutoSizeToControls();
}

void TServer1::N5Click() {
  ToolBar1->hide();
  // Choosing the item that is already in force triggers again; without this test each repeat would
  // shift the controls another 32 rows.
  if (checkedViewItem_ != N5) {
    MoveForToolBar(-kToolBarRows);
  }
  CheckViewItem(N5);
}

void TServer1::N6Click() {
  ToolBar1->show();
  if (checkedViewItem_ != N6) {
    MoveForToolBar(kToolBarRows);
  }
  CheckViewItem(N6);
}

// The text is converted on the caller's side and carried by value, so nothing of the caller is
// needed when the lambda runs. Naming this window as the receiver makes Qt drop calls still
// pending when it is destroyed. Queued calls are metacall events, the kind StopListening delivers
// early.
void TServer1::LogLine(std::string line) {
  QMetaObject::invokeMethod(
      this, [this, text = QString::fromStdString(line)] { Log(text); }, Qt::QueuedConnection);
}

// Queued like the log lines. Each report overwrites the label, so only the latest path is shown.
void TServer1::RequestAccepted(std::string path) {
  QMetaObject::invokeMethod(
      this, [this, text = QString::fromStdString(path)] { Label1->SetCaption(text); }, Qt::QueuedConnection);
}

// Shows the count of the latest reply, not a running total.
void TServer1::ReplySent(std::uint64_t count) {
  QMetaObject::invokeMethod(
      this, [this, count] { Label2->SetCaption(QString::number(count)); }, Qt::QueuedConnection);
}

}  // namespace lumivo::server
