#include "desktop/client/client_window.h"

#include "core/client/fetch_job.h"
#include "core/client/settings_files.h"
#include "core/platform/fs/working_directory.h"
#include "core/platform/fs/private_files.h"
#include "desktop/client/fetch_progress.h"
#include "desktop/client/trusted_servers_dialog.h"
#include "desktop/ui/event_loop.h"
#include "desktop/ui/input_blocker.h"
#include "desktop/ui/message_box.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace lumivo::client {

namespace {

// Rows the tool bar takes from the frames below it.
constexpr int kToolBarRows = 24;

}  // namespace

TClient1::TClient1(Dialogs dialogs) : ui::Form("Client", ui::BorderStyle::ToolWindow), dialogs_(std::move(dialogs)) {
  // The key constants are settings of the environment, read once; a bad one
  // is told when an encrypted fetch is started.
  try {
    keyConstants_ = cipher::ReadKeyConstantsFromEnvironment();
  } catch (const cipher::KeySettingError& error) {
    keySettingError_ = error.what();
  }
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
  // Secure connections live in the menu, so that the designed frames keep their places.
  N9 = N1->Add("安全な接続で取得", ImageList1[9]);
  N10 = N1->Add("信頼するサーバー...");
  N6 = N3->Add("ツールバーを隠す");
  N7 = N3->Add("ツールバーを表示する");
  N8 = N1->Add("閉じる", ImageList1[8]);
  N6->SetRadioItem(1);
  N7->SetRadioItem(1);
  N7->SetChecked(true);
  N9->SetCheckItem();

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
  N9->OnClick = [this] { N9Click(); };
  N10->OnClick = [this] { N10Click(); };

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
      const std::variant<protocol::Port, std::string> port = protocol::PortFromWholeNumber(*loaded.port);
      if (const auto* problem = std::get_if<std::string>(&port)) {
        throw std::runtime_error(*problem + "\nファイル: " + portFile);
      }
      SetPort(std::get<protocol::Port>(port));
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
  request.Key = keyConstants_;
  if (SecureChosen()) {
    request.Secure.emplace();
    request.Secure->ConfigFolder = fs::ConfigFolder();
  }
  return request;
}

void TClient1::AppendLog(const std::string& text) { Memo1->Append(text); }

void TClient1::IdTCPClient1Status(const std::string& text) { AppendLog(text); }

void TClient1::BitBtn1Click() {
  if (fetching_) {
    return;
  }
  FetchRequest request;
  try {
    request = Request();
  } catch (const std::exception& error) {
    ui::ShowErrorBox(error.what());
    return;
  }
  if (request.Host.empty()) {
    ui::ShowMessage("サーバIPが指定されていません。\nリストから選ぶか、サーバIPの欄に入力してください。");
    return;
  }
  if (request.Encrypt && !request.Secure && keySettingError_) {
    ui::ShowErrorBox(*keySettingError_);
    return;
  }
  std::optional<FetchOutcome> outcome = RunFetch(request);
  if (outcome && outcome->UntrustedServer) {
    // Nothing was sent: trusting means fetching again with the key the user
    // saw, so that another key met on the way is still refused.
    if (!ConfirmNewServer(request, *outcome->UntrustedServer)) {
      return;
    }
    request.Secure->Expected = outcome->UntrustedServer;
    outcome = RunFetch(request);
  }
  if (outcome && outcome->result == FetchResult::Failed && !outcome->errorLogged) {
    ui::ShowErrorBox(outcome->error);
  }
}

bool TClient1::ConfirmNewServer(const FetchRequest& request, const secure::Fingerprint& fingerprint) const {
  return ui::Confirm(
      "このサーバーはまだ信頼されていません。\n"
      "サーバー: " +
      request.Host + " ポート " + request.Port.Text() + "\n指紋: " + fingerprint.Text() +
      "\n\nサーバー側の「安全な接続」に出ている指紋と同じか確かめてください。\n"
      "信頼して取得しますか？");
}

std::optional<FetchOutcome> TClient1::RunFetch(const FetchRequest& request) {
  ui::EventLoop loop;
  ui::InputBlocker blocker(*this);
  // Set by the job's end, which comes after every line of the fetch.
  std::optional<FetchOutcome> outcome;

  FetchJob::Handlers handlers;
  handlers.logLine = [this](const std::string& line) { AppendLog(line); };
  handlers.status = [this](const std::string& text) { IdTCPClient1Status(text); };
  handlers.emptyReply = [this](const std::string& message, const std::function<void()>& dismissed) {
    ShowEmptyReply(message);
    dismissed();
  };
  // The job runs no handler once it is gone, so these references stay good.
  handlers.ended = [&outcome, &loop](FetchOutcome ended) {
    outcome = std::move(ended);
    loop.Quit();
  };
  job_ = std::make_unique<FetchJob>(
      fetch_, request, [this](std::function<void()> call) { Post(std::move(call)); }, std::move(handlers));
  FetchProgress progress(this, job_->Counters(), request.Encrypt && !request.Secure,
                         [job = job_.get()] { job->Cancel(); });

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
  loop.Run();
  return outcome;
}

void TClient1::ShowEmptyReply(const std::string& text) {
  if (progress_ != nullptr) {
    progress_->Finish();
  }
  ui::ShowMessage(text);
}

void TClient1::BitBtn2Click() {
  if (std::optional<std::string> folder = dialogs_.pickSaveFolder()) {
    Edit1->SetText(*folder);
  }
}

void TClient1::ToolButton1Click() { dialogs_.showSettings(); }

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

void TClient1::N9Click() {
  // A secure fetch always asks for the plain reply inside TLS.
  const bool secure = SecureChosen();
  CheckBox1->SetEnabled(!secure);
  ToolButton2->SetEnabled(!secure);
  ToolButton3->SetEnabled(!secure);
}

void TClient1::N10Click() {
  TrustedServersDialog dialog(fs::ConfigFolder() / secure::kTrustedServersFileName);
  dialog.Open();
}

}  // namespace lumivo::client
