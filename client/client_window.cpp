#include "client/client_window.h"

#include "client/client_save_picker.h"
#include "client/client_settings_dialog.h"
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
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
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

// What one fetch shares between the window and its worker.
struct TClient1::Run {
  // Written by the worker, read by the progress window.
  FetchProgress::Counters counters;
  // The empty-reply box: the worker waits until the window has shown it and
  // the user has dismissed it, or until the fetch is stopped.
  std::mutex mutex;
  std::condition_variable_any changed;
  bool dismissed = false;
  // UI thread only.
  bool ended = false;
  QEventLoop* loop = nullptr;
  FetchOutcome outcome;
  std::jthread worker;
};

// The fetch's events sink: runs on the worker and hands everything to the UI
// thread through queued calls, which arrive in the order they were made. It
// never waits for the UI thread, except for the empty-reply box, and that wait
// ends when the fetch is stopped.
class TClient1::Events : public FetchEvents {
 public:
  Events(TClient1* window, std::shared_ptr<Run> run, std::stop_token stop)
      : window_(window), run_(std::move(run)), stop_(std::move(stop)) {}

  void LogLine(const std::string& line) override {
    Post([window = window_, text = FromUtf8(line)] { window->AppendLog(text); });
  }

  void Status(const std::string& text) override {
    Post([window = window_, status = FromUtf8(text)] { window->IdTCPClient1Status(status); });
  }

  void EmptyReply(const std::string& message) override {
    Post([window = window_, run = run_, text = FromUtf8(message)] {
      window->ShowEmptyReply(text);
      {
        std::lock_guard lock(run->mutex);
        run->dismissed = true;
      }
      run->changed.notify_all();
    });
    std::unique_lock lock(run_->mutex);
    run_->changed.wait(lock, stop_, [this] { return run_->dismissed; });
  }

  void TransferProgress(std::uint64_t bytesReceived, std::uint64_t fileBytes) override {
    run_->counters.receivedBytes.store(bytesReceived, std::memory_order_relaxed);
    run_->counters.fileBytes.store(fileBytes, std::memory_order_relaxed);
  }

 private:
  template <typename Call>
  void Post(Call call) {
    QMetaObject::invokeMethod(
        window_, [call = std::move(call)]() mutable { ui::Guarded(call); }, Qt::QueuedConnection);
  }

  TClient1* window_;
  std::shared_ptr<Run> run_;
  std::stop_token stop_;
};

TClient1::TClient1(const app::Forms& forms)
    : ui::Form(QStringLiteral("Client"), ui::BorderStyle::ToolWindow), forms_(forms) {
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
  // Only when the program goes down in the middle of a fetch: the stop also
  // ends the worker's wait for an empty-reply box that will not come.
  if (run_ != nullptr && run_->worker.joinable()) {
    run_->worker.request_stop();
    run_->worker.join();
  }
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
  const std::optional<FetchOutcome> outcome = RunFetch(request);
  if (outcome && outcome->result == FetchResult::Failed && !outcome->errorLogged) {
    ui::ShowErrorBox(FromUtf8(outcome->error));
  }
}

std::optional<FetchOutcome> TClient1::RunFetch(const FetchRequest& request) {
  auto run = std::make_shared<Run>();
  QEventLoop loop;
  InputBlocker blocker(this);
  FetchProgress progress(this, run->counters, request.Encrypt, [run] { run->worker.request_stop(); });

  // Undone on every way out, an error in starting the worker included.
  struct Scope {
    TClient1* window;
    std::shared_ptr<Run> run;
    FetchProgress& progress;
    Scope(TClient1* w, std::shared_ptr<Run> r, FetchProgress& p) : window(w), run(std::move(r)), progress(p) {
      window->fetching_ = true;
      window->progress_ = &progress;
      window->run_ = run;
    }
    ~Scope() {
      run->loop = nullptr;
      progress.Finish();
      if (run->worker.joinable()) {
        // Normally the worker has reported its end and has only to return; if
        // the program is going down instead, the stop ends it promptly.
        if (!run->ended) {
          run->worker.request_stop();
        }
        run->worker.join();
      }
      window->progress_ = nullptr;
      window->run_.reset();
      window->fetching_ = false;
    }
  } scope(this, run, progress);

  run->loop = &loop;
  progress.Start();
  run->worker = std::jthread([this, run, request](std::stop_token stop) {
    Events events(this, run, stop);
    FetchOutcome outcome = fetch_.Run(request, events, stop);
    // Queued behind every line of the fetch, so the log is complete when the
    // window learns of the end.
    QMetaObject::invokeMethod(
        this,
        [run, outcome = std::move(outcome)]() mutable {
          run->outcome = std::move(outcome);
          run->ended = true;
          if (run->loop != nullptr) {
            run->loop->quit();
          }
        },
        Qt::QueuedConnection);
  });

  // Returns when the worker has reported its end, or early when the program quits.
  loop.exec();
  if (!run->ended) {
    return std::nullopt;
  }
  if (run->outcome.result == FetchResult::Failed && progress.CancelRequested()) {
    LogKeptPart(request, run->counters.receivedBytes.load(std::memory_order_relaxed));
  }
  return std::move(run->outcome);
}

void TClient1::LogKeptPart(const FetchRequest& request, std::uint64_t bytesReceived) {
  const QString part = FromUtf8(LocalPathOf(request) + kPartSuffix);
  const QFileInfo kept(part);
  if (bytesReceived > 0 && kept.isFile()) {
    // An encrypted reply is kept as the cipher text that arrived, not as bytes of the file.
    const QString what = request.Encrypt ? QStringLiteral("bytes of cipher text") : QStringLiteral("bytes");
    AppendLog(QStringLiteral("The %1 %2 received were kept in %3").arg(kept.size()).arg(what, part));
  } else {
    AppendLog(QStringLiteral("Nothing had been received; no %1 was made.").arg(part));
  }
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
