#include "client/client_window.h"

#include "client/client_save_picker.h"
#include "client/client_settings_dialog.h"
#include "client/fetch_progress.h"
#include "client/settings_files.h"
#include "platform/fs/folders.h"
#include "platform/fs/working_directory.h"
#include "platform/ui/event_loop.h"
#include "platform/ui/input_blocker.h"
#include "platform/ui/message_box.h"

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
  ui::EventLoop* loop = nullptr;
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
    window_->Post([window = window_, line] { window->AppendLog(line); });
  }

  void Status(const std::string& text) override {
    window_->Post([window = window_, text] { window->IdTCPClient1Status(text); });
  }

  void EmptyReply(const std::string& message) override {
    window_->Post([window = window_, run = run_, message] {
      window->ShowEmptyReply(message);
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
  TClient1* window_;
  std::shared_ptr<Run> run_;
  std::stop_token stop_;
};

TClient1::TClient1(const app::Forms& forms) : ui::Form("Client", ui::BorderStyle::ToolWindow), forms_(forms) {
  // The log wraps, has no scroll bars and is written by the program only.
  Memo1 = new ui::Memo(*this, 0, 200, 449, 257);

  // Pictures by index, as the tool buttons and menu items name them.
  using ui::Picture;
  ImageList1 = {Picture::Settings,   Picture::Client,  Picture::Start, Picture::Stop, Picture::Browse, Picture::Folder,
                Picture::FolderOpen, Picture::Receive, Picture::Close, Picture::Lock, Picture::Unlock};

  ToolBar1 = new ui::ToolBar(*this, 0, 0, 450, 29);

  ui::MainMenu& menu = Menu();
  N1 = menu.AddMenu("ファイル");
  N3 = menu.AddMenu("表示");
  N4 = menu.AddMenu("ヘルプ");
  N5 = N1->Add("設定", ImageList1[0]);
  N6 = N3->Add("ツールバーを隠す");
  N7 = N3->Add("ツールバーを表示する");
  N8 = N1->Add("閉じる", ImageList1[8]);
  N6->SetRadioItem(1);
  N7->SetRadioItem(1);
  N7->SetChecked(true);

  ToolButton1 = ToolBar1->AddButton(ImageList1[0], 25, 23);
  ToolButton2 = ToolBar1->AddButton(ImageList1[9], 25, 23);
  ToolButton3 = ToolBar1->AddButton(ImageList1[10], 25, 23);
  ToolButton4 = ToolBar1->AddButton(ImageList1[2], 25, 23);

  GroupBox1 = new ui::GroupBox(*this, 0, 24, 449, 89);
  Label4 = new ui::Label(*GroupBox1, "ファイルを保存する場所：", 8, 16);
  Edit1 = new ui::Edit(*GroupBox1, "", 8, 32, 433, 20);
  BitBtn2 = new ui::Button(*GroupBox1, "参照", Picture::Browse, 384, 56, 57, 25);

  GroupBox2 = new ui::GroupBox(*this, 0, 112, 313, 89);
  Label3 = new ui::Label(*GroupBox2, "サーバディレクトリ：", 16, 61);
  Edit4 = new ui::Edit(*GroupBox2, "", 120, 61, 185, 20);

  GroupBox3 = new ui::GroupBox(*this, 312, 112, 137, 89);
  CheckBox1 = new ui::CheckBox(*GroupBox3, "RSA暗号を使用", 8, 16, 105, 17);
  CheckBox1->SetChecked(true);
  BitBtn1 = new ui::Button(*GroupBox3, "ファイル受信開始", Picture::Receive, 8, 48, 121, 25);

  Label2 = new ui::Label(*GroupBox2, "サーバIP：", 64, 37);
  // Only the settings dialog changes the list; Enter in the box adds nothing.
  ComboBox1 = new ui::ComboBox(*GroupBox2, 120, 37, 145, 20);
  ComboBox1->SetText("127.0.0.1");
  Label5 = new ui::Label(*GroupBox2, "要求するファイル名：", 8, 13);
  Edit2 = new ui::Edit(*GroupBox2, "", 120, 13, 185, 20);

  ui::SetTabOrder({Edit1, BitBtn2, Edit2, ComboBox1, Edit4, CheckBox1, BitBtn1, Memo1});
  SetFirstControl(Edit1);
  // Enter in any of the request's boxes starts the fetch.
  SetDefaultButton(BitBtn1);

  BitBtn1->OnClick = [this] { BitBtn1Click(); };
  ToolButton4->OnClick = [this] { BitBtn1Click(); };
  BitBtn2->OnClick = [this] { BitBtn2Click(); };
  ToolButton1->OnClick = [this] { ToolButton1Click(); };
  N5->OnClick = [this] { ToolButton1Click(); };
  ToolButton2->OnClick = [this] { ToolButton2Click(); };
  ToolButton3->OnClick = [this] { ToolButton3Click(); };
  N6->OnClick = [this] { N6Click(); };
  N7->OnClick = [this] { N7Click(); };
  N8->OnClick = [this] { N8Click(); };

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
    ui::ShowErrorBox(*loaded.addressError);
  }
  if (loaded.addressFileFound) {
    ClearAddresses();
    for (const std::string& entry : loaded.entries) {
      AppendAddress(entry);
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
  ToolButton1->SetHint("サーバIPアドレスリストへの追加と、\n通信ポートを設定できる。");
  ToolButton2->SetHint("RSA暗号を使用する。");
  ToolButton3->SetHint("RSA暗号を使用しない。");
  ToolButton4->SetHint("ファイルの受信を開始する。");
  BitBtn1->SetHint("ファイルの受信を開始する");
  BitBtn2->SetHint("ファイルの保存場所を指定する。");
  ComboBox1->SetHint("ここには、サーバ側のIPアドレスを指定する。\n又、「設定」からここのリストへ追加できる。");
}

std::vector<std::string> TClient1::Addresses() const { return ComboBox1->Items(); }

void TClient1::AppendAddress(const std::string& address) {
  const int index = ComboBox1->ItemIndex();
  const std::string text = ComboBox1->Text();
  ComboBox1->AddItem(address);
  if (ComboBox1->ItemIndex() != index) {
    ComboBox1->SetItemIndex(index);
  }
  if (ComboBox1->Text() != text) {
    ComboBox1->SetText(text);
  }
}

void TClient1::ClearAddresses() {
  ComboBox1->ClearItems();
  ComboBox1->SetText("");
}

std::string TClient1::Host() const {
  // An entry chosen from the list shows in the box; typing afterwards makes
  // the typed text the host, as it does when nothing was chosen.
  const int index = ComboBox1->ItemIndex();
  const std::string text = ComboBox1->Text();
  if (index >= 0) {
    const std::vector<std::string> items = ComboBox1->Items();
    if (static_cast<std::size_t>(index) < items.size() && items[static_cast<std::size_t>(index)] == text) {
      return items[static_cast<std::size_t>(index)];
    }
  }
  return text;
}

FetchRequest TClient1::Request() const {
  FetchRequest request;
  request.SaveFolder = Edit1->Text();
  request.FileName = Edit2->Text();
  request.ServerFolder = Edit4->Text();
  request.Host = Host();
  request.Port = port_;
  request.Encrypt = CheckBox1->Checked();
  return request;
}

void TClient1::AppendLog(const std::string& text) { Memo1->Append(text); }

void TClient1::IdTCPClient1Status(const std::string& text) { AppendLog(text); }

void TClient1::BitBtn1Click() {
  if (fetching_) {
    return;
  }
  const FetchRequest request = Request();
  if (request.Host.empty()) {
    ui::ShowMessage("サーバIPが指定されていません。\nリストから選ぶか、サーバIPの欄に入力してください。");
    return;
  }
  const std::optional<FetchOutcome> outcome = RunFetch(request);
  if (outcome && outcome->result == FetchResult::Failed && !outcome->errorLogged) {
    ui::ShowErrorBox(outcome->error);
  }
}

std::optional<FetchOutcome> TClient1::RunFetch(const FetchRequest& request) {
  auto run = std::make_shared<Run>();
  ui::EventLoop loop;
  ui::InputBlocker blocker(*this);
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
    Post([run, outcome = std::move(outcome)]() mutable {
      run->outcome = std::move(outcome);
      run->ended = true;
      if (run->loop != nullptr) {
        run->loop->Quit();
      }
    });
  });

  // Returns when the worker has reported its end, or early when the program quits.
  loop.Run();
  if (!run->ended) {
    return std::nullopt;
  }
  if (run->outcome.result == FetchResult::Failed && progress.CancelRequested()) {
    LogKeptPart(request, run->counters.receivedBytes.load(std::memory_order_relaxed));
  }
  return std::move(run->outcome);
}

void TClient1::LogKeptPart(const FetchRequest& request, std::uint64_t bytesReceived) {
  const std::string part = LocalPathOf(request) + kPartSuffix;
  std::error_code error;
  const std::filesystem::path kept = fs::PathFromUtf8(part);
  const bool isFile = std::filesystem::is_regular_file(kept, error);
  if (bytesReceived > 0 && isFile) {
    // An encrypted reply is kept as the cipher text that arrived, not as bytes of the file.
    const std::uintmax_t size = std::filesystem::file_size(kept, error);
    const std::string what = request.Encrypt ? "bytes of cipher text" : "bytes";
    AppendLog("The " + std::to_string(error ? 0 : size) + " " + what + " received were kept in " + part);
  } else {
    AppendLog("Nothing had been received; no " + part + " was made.");
  }
}

void TClient1::ShowEmptyReply(const std::string& text) {
  if (progress_ != nullptr) {
    progress_->Finish();
  }
  ui::ShowMessage(text);
}

void TClient1::BitBtn2Click() { forms_.Clsavef->ShowModal(); }

void TClient1::ToolButton1Click() { forms_.Clsetf->ShowModal(); }

void TClient1::ToolButton2Click() { CheckBox1->SetChecked(true); }

void TClient1::ToolButton3Click() { CheckBox1->SetChecked(false); }

void TClient1::ShiftBelowToolBar(int dy) {
  for (ui::Control* control : std::initializer_list<ui::Control*>{GroupBox1, GroupBox2, GroupBox3, Memo1}) {
    control->SetBounds(control->Left(), control->Top() + dy, control->Width(), control->Height());
  }
  // The size limits hold the outer size, so the client area stays as it is
  // and the log's bottom edge with it.
  SetClientSize(ClientSize().width, ClientSize().height + dy);
  Memo1->SetBounds(Memo1->Left(), Memo1->Top(), Memo1->Width(), Memo1->Height() - dy);
}

void TClient1::N6Click() {
  ToolBar1->SetVisible(false);
  if (!n6Checked_) {
    ShiftBelowToolBar(-kToolBarRows);
  }
  n6Checked_ = true;
  N6->SetChecked(true);
}

void TClient1::N7Click() {
  ToolBar1->SetVisible(true);
  if (n6Checked_) {
    ShiftBelowToolBar(kToolBarRows);
  }
  n6Checked_ = false;
  N7->SetChecked(true);
}

void TClient1::N8Click() { Close(); }

}  // namespace lumivo::client
