#include "client/client_window.h"

#include "client/client_save_picker.h"
#include "client/client_settings_dialog.h"
#include "client/fetch_job.h"
#include "client/fetch_progress.h"
#include "client/settings_files.h"
#include "platform/fs/working_directory.h"
#include "platform/ui/guard.h"
#include "platform/ui/message_box.h"
#include "platform/ui/pictures.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace lumivo::client {

namespace {

// Rows the tool bar takes from the frames below it.
constexpr int kToolBarRows = 24;

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QToolButton* MakeToolButton(QToolBar* bar, const QIcon& icon) {
  auto* button = new QToolButton(bar);
  button->setIcon(icon);
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setFixedSize(25, 23);
  button->setFocusPolicy(Qt::NoFocus);
  bar->addWidget(button);
  return button;
}

ui::GroupBox* MakeFrame(QWidget* parent, int left, int top, int width, int height) {
  return ui::Place(new ui::GroupBox(parent), left, top, width, height);
}

}  // namespace

TClient1::TClient1(const app::Forms& forms)
    : ui::Form(QStringLiteral("Client"), ui::BorderStyle::ToolWindow), forms_(forms) {
  // The key constants are settings of the environment, read once; a bad one
  // is told when an encrypted fetch is started.
  try {
    keyConstants_ = cipher::ReadKeyConstantsFromEnvironment();
  } catch (const cipher::KeySettingError& error) {
    keySettingError_ = error.what();
  }
  QWidget* client = Client();

  Memo1 = ui::Place(new QPlainTextEdit(client), 0, 200, 449, 257);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui::MakeLog(Memo1);

  // Pictures by index, as the tool buttons and menu items name them.
  using ui::Picture;
  for (Picture picture :
       {Picture::Settings, Picture::Client, Picture::Start, Picture::Stop, Picture::Browse, Picture::Folder,
        Picture::FolderOpen, Picture::Receive, Picture::Close, Picture::Lock, Picture::Unlock}) {
    ImageList1.push_back(ui::Icon(picture));
  }

  ToolBar1 = ui::Place(new QToolBar(client), 0, 0, 450, 29);
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setIconSize(QSize(16, 16));
  ToolBar1->setContentsMargins(0, 0, 0, 0);

  QMenuBar* menu = MainMenu();
  N1 = menu->addMenu(QStringLiteral("ファイル"));
  N3 = menu->addMenu(QStringLiteral("表示"));
  N4 = menu->addMenu(QStringLiteral("ヘルプ"));
  N5 = N1->addAction(ImageList1[0], QStringLiteral("設定"));
  N6 = N3->addAction(QStringLiteral("ツールバーを隠す"));
  N7 = N3->addAction(QStringLiteral("ツールバーを表示する"));
  N8 = N1->addAction(ImageList1[8], QStringLiteral("閉じる"));
  auto* radio = new QActionGroup(this);
  for (QAction* item : {N6, N7}) {
    item->setCheckable(true);
    radio->addAction(item);
  }
  N7->setChecked(true);

  ToolButton1 = MakeToolButton(ToolBar1, ImageList1[0]);
  ToolButton2 = MakeToolButton(ToolBar1, ImageList1[9]);
  ToolButton3 = MakeToolButton(ToolBar1, ImageList1[10]);
  ToolButton4 = MakeToolButton(ToolBar1, ImageList1[2]);

  GroupBox1 = MakeFrame(client, 0, 24, 449, 89);
  Label4 = new ui::Label(QStringLiteral("ファイルを保存する場所："), GroupBox1, 8, 16);
  Edit1 = ui::Place(new QLineEdit(GroupBox1), 8, 32, 433, 20);
  BitBtn2 = ui::Place(new QPushButton(ui::Icon(Picture::Browse), QStringLiteral("参照"), GroupBox1), 384, 56, 57, 25);

  GroupBox2 = MakeFrame(client, 0, 112, 313, 89);
  Label3 = new ui::Label(QStringLiteral("サーバディレクトリ："), GroupBox2, 16, 61);
  Edit4 = ui::Place(new QLineEdit(GroupBox2), 120, 61, 185, 20);

  GroupBox3 = MakeFrame(client, 312, 112, 137, 89);
  CheckBox1 = ui::Place(new QCheckBox(QStringLiteral("RSA暗号を使用"), GroupBox3), 8, 16, 105, 17);
  CheckBox1->setChecked(true);
  BitBtn1 = ui::Place(new QPushButton(ui::Icon(Picture::Receive), QStringLiteral("ファイル受信開始"), GroupBox3), 8, 48,
                      121, 25);

  Label2 = new ui::Label(QStringLiteral("サーバIP："), GroupBox2, 64, 37);
  ComboBox1 = ui::Place(new QComboBox(GroupBox2), 120, 37, 145, 20);
  ComboBox1->setEditable(true);
  // Only the settings dialog changes the list; Enter in the box adds nothing.
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
  Label5 = new ui::Label(QStringLiteral("要求するファイル名："), GroupBox2, 8, 13);
  Edit2 = ui::Place(new QLineEdit(GroupBox2), 120, 13, 185, 20);

  ui::SetTabOrder({Edit1, BitBtn2, Edit2, ComboBox1, Edit4, CheckBox1, BitBtn1, Memo1});
  SetFirstControl(Edit1);
  // Enter in any of the request's boxes starts the fetch.
  SetDefaultButton(BitBtn1);

  ui::OnSignal(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  ui::OnSignal(ToolButton4, &QToolButton::clicked, this, [this] { BitBtn1Click(); });
  ui::OnSignal(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  ui::OnSignal(ToolButton1, &QToolButton::clicked, this, [this] { ToolButton1Click(); });
  ui::OnSignal(N5, &QAction::triggered, this, [this] { ToolButton1Click(); });
  ui::OnSignal(ToolButton2, &QToolButton::clicked, this, [this] { ToolButton2Click(); });
  ui::OnSignal(ToolButton3, &QToolButton::clicked, this, [this] { ToolButton3Click(); });
  ui::OnSignal(N6, &QAction::triggered, this, [this] { N6Click(); });
  ui::OnSignal(N7, &QAction::triggered, this, [this] { N7Click(); });
  ui::OnSignal(N8, &QAction::triggered, this, [this] { N8Click(); });

  SetSizeLimits(458, 513, 458, 513);
  SetClientSize(450, 457);
  SetPlacement(ui::Placement::ScreenCenter);
}

TClient1::~TClient1() {
  // Only when the program goes down in the middle of a fetch: the job's end
  // stops its worker, which also ends a wait for an empty-reply box that will
  // not come.
  job_.reset();
}

void TClient1::FormCreate() {
  const std::filesystem::path directory = fs::WorkingDirectory();
  const LoadedClientSettings loaded = LoadClientSettings(directory);
  if (loaded.addressError) {
    // Start-up goes on as without an address file.
    ui::ShowErrorBox(FromUtf8(*loaded.addressError));
  }
  if (loaded.addressFileFound) {
    ClearAddresses();
    for (const std::string& entry : loaded.entries) {
      AppendAddress(FromUtf8(entry));
    }
    // A port text that is no port leaves the port as designed and the rest of
    // creation undone (the hints stay unset); the box names the file to mend.
    const std::string portFile = SettingsPathsIn(directory).portFile.string();
    if (loaded.portError) {
      throw std::runtime_error(std::string(loaded.portError->what()) + "\nファイル: " + portFile);
    }
    if (loaded.port) {
      if (*loaded.port < 1 || *loaded.port > 65535) {
        throw std::runtime_error("ポート番号 " + std::to_string(*loaded.port) +
                                 " は使えません（1 から 65535 まで）\nファイル: " + portFile);
      }
      SetPort(*loaded.port);
    }
  }
  SetHints();
}

void TClient1::SetHints() {
  ui::SetHint(ToolButton1, QStringLiteral("サーバIPアドレスリストへの追加と、\n通信ポートを設定できる。"));
  ui::SetHint(ToolButton2, QStringLiteral("RSA暗号を使用する。"));
  ui::SetHint(ToolButton3, QStringLiteral("RSA暗号を使用しない。"));
  ui::SetHint(ToolButton4, QStringLiteral("ファイルの受信を開始する。"));
  ui::SetHint(BitBtn1, QStringLiteral("ファイルの受信を開始する"));
  ui::SetHint(BitBtn2, QStringLiteral("ファイルの保存場所を指定する。"));
  ui::SetHint(ComboBox1,
              QStringLiteral("ここには、サーバ側のIPアドレスを指定する。\n又、「設定」からここのリストへ追加できる。"));
}

QStringList TClient1::Addresses() const {
  QStringList entries;
  for (int i = 0; i < ComboBox1->count(); ++i) {
    entries << ComboBox1->itemText(i);
  }
  return entries;
}

void TClient1::AppendAddress(const QString& address) {
  const int index = ComboBox1->currentIndex();
  const QString text = ComboBox1->currentText();
  ComboBox1->addItem(address);
  if (ComboBox1->currentIndex() != index) {
    ComboBox1->setCurrentIndex(index);
  }
  if (ComboBox1->currentText() != text) {
    ComboBox1->setEditText(text);
  }
}

void TClient1::ClearAddresses() {
  ComboBox1->clear();
  ComboBox1->setEditText(QString());
}

QString TClient1::Host() const {
  // An entry chosen from the list shows in the box; typing afterwards makes
  // the typed text the host, as it does when nothing was chosen.
  const int index = ComboBox1->currentIndex();
  if (index >= 0 && ComboBox1->itemText(index) == ComboBox1->currentText()) {
    return ComboBox1->itemText(index);
  }
  return ComboBox1->currentText();
}

FetchRequest TClient1::Request() const {
  FetchRequest request;
  request.SaveFolder = Edit1->text().toStdString();
  request.FileName = Edit2->text().toStdString();
  request.ServerFolder = Edit4->text().toStdString();
  request.Host = Host().toStdString();
  request.Port = port_;
  request.Encrypt = CheckBox1->isChecked();
  request.Key = keyConstants_;
  return request;
}

void TClient1::AppendLog(const QString& text) { Memo1->appendPlainText(text); }

void TClient1::IdTCPClient1Status(const QString& text) { AppendLog(text); }

void TClient1::BitBtn1Click() {
  if (fetching_) {
    return;
  }
  const FetchRequest request = Request();
  if (request.Host.empty()) {
    ui::ShowMessage(
        QStringLiteral("サーバIPが指定されていません。\nリストから選ぶか、サーバIPの欄に入力してください。"));
    return;
  }
  if (request.Encrypt && keySettingError_) {
    ui::ShowErrorBox(FromUtf8(*keySettingError_));
    return;
  }
  const std::optional<FetchOutcome> outcome = RunFetch(request);
  if (outcome && outcome->result == FetchResult::Failed && !outcome->errorLogged) {
    ui::ShowErrorBox(FromUtf8(outcome->error));
  }
}

std::optional<FetchOutcome> TClient1::RunFetch(const FetchRequest& request) {
  QEventLoop loop;
  InputBlocker blocker(this);
  // Set by the job's end, which comes after every line of the fetch.
  std::optional<FetchOutcome> outcome;

  FetchJob::Handlers handlers;
  handlers.logLine = [this](const std::string& line) { AppendLog(FromUtf8(line)); };
  handlers.status = [this](const std::string& text) { IdTCPClient1Status(FromUtf8(text)); };
  handlers.emptyReply = [this](const std::string& message, const std::function<void()>& dismissed) {
    ShowEmptyReply(FromUtf8(message));
    dismissed();
  };
  // The job runs no handler once it is gone, so these references stay good.
  handlers.ended = [&outcome, &loop](FetchOutcome ended) {
    outcome = std::move(ended);
    loop.quit();
  };
  // Each call reaches this window's thread as a queued call, inside the guard.
  auto post = [this](std::function<void()> call) {
    QMetaObject::invokeMethod(
        this, [call = std::move(call)] { ui::Guarded(call); }, Qt::QueuedConnection);
  };
  job_ = std::make_unique<FetchJob>(fetch_, request, std::move(post), std::move(handlers));
  FetchProgress progress(this, job_->Counters(), request.Encrypt, [job = job_.get()] { job->Cancel(); });

  // Undone on every way out, an error in starting the worker included.
  struct Scope {
    TClient1* window;
    FetchProgress& progress;
    Scope(TClient1* w, FetchProgress& p) : window(w), progress(p) {
      window->fetching_ = true;
      window->progress_ = &progress;
    }
    ~Scope() {
      progress.Finish();
      // Normally the worker has reported its end and has only to return; if
      // the program is going down instead, the job's end stops it promptly.
      window->job_.reset();
      window->progress_ = nullptr;
      window->fetching_ = false;
    }
  } scope(this, progress);

  progress.Start();
  job_->Start();
  // Returns when the job has reported its end, or early when the program quits.
  loop.exec();
  return outcome;
}

void TClient1::ShowEmptyReply(const QString& text) {
  if (progress_ != nullptr) {
    progress_->Finish();
  }
  ui::ShowMessage(text);
}

void TClient1::BitBtn2Click() { forms_.Clsavef->ShowModal(); }

void TClient1::ToolButton1Click() { forms_.Clsetf->ShowModal(); }

void TClient1::ToolButton2Click() { CheckBox1->setChecked(true); }

void TClient1::ToolButton3Click() { CheckBox1->setChecked(false); }

void TClient1::ShiftBelowToolBar(int dy) {
  for (QWidget* control : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GroupBox2),
                           static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(Memo1)}) {
    control->move(control->x(), control->y() + dy);
  }
  // The size limits hold the outer size, so the client area stays as it is
  // and the log's bottom edge with it.
  SetClientSize(ClientSize().width(), ClientSize().height() + dy);
  Memo1->resize(Memo1->width(), Memo1->height() - dy);
}

void TClient1::N6Click() {
  ToolBar1->setVisible(false);
  if (!n6Checked_) {
    ShiftBelowToolBar(-kToolBarRows);
  }
  n6Checked_ = true;
  N6->setChecked(true);
}

void TClient1::N7Click() {
  ToolBar1->setVisible(true);
  if (n6Checked_) {
    ShiftBelowToolBar(kToolBarRows);
  }
  n6Checked_ = false;
  N7->setChecked(true);
}

void TClient1::N8Click() { close(); }

}  // namespace lumivo::client
