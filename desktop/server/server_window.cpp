#include "desktop/server/server_window.h"

#include "core/platform/fs/private_files.h"
#include "core/platform/net/tcp_server.h"
#include "core/secure/identity.h"
#include "core/secure/tls.h"
#include "core/secure/trust_store.h"
#include "desktop/server/secure_settings_dialog.h"
#include "desktop/ui/message_box.h"

#include <exception>
#include <filesystem>
#include <string>

namespace lumivo::server {

namespace {

constexpr int kToolBarRows = 32;

}  // namespace

TServer1::TServer1(std::function<void()> showSettings)
    : ui::Form("Server", ui::BorderStyle::SizeToolWin),
      showSettings_(std::move(showSettings)),
      bindingAddress_(net::kDefaultBindAddress),
      listening_(std::string(kInitialPermittedFolder), static_cast<RequestEvents&>(*this), ListeningOptions()) {
  using ui::Picture;
  ImageList1 = {Picture::Start, Picture::Pause, Picture::Stop, Picture::Receive, Picture::Settings, Picture::Close};

  // Main menu.
  ui::MainMenu& menu = Menu();
  N1 = menu.AddMenu("ファイル");
  N2 = N1->Add("設定", ImageList1[4]);
  // Secure connections have a dialog of their own, so that the designed window stays as it is.
  N7 = N1->Add("安全な接続...");
  N3 = N1->Add("閉じる", ImageList1[5]);
  N4 = menu.AddMenu("表示");
  N5 = N4->Add("ツールバーを隠す");
  N6 = N4->Add("ツールバーを表示する");
  N5->SetRadioItem(1);
  N6->SetRadioItem(1);
  CheckViewItem(N6);

  // Tool bar: start, settings, stop.
  ToolBar1 = new ui::ToolBar(*this, 0, 0, 498, 29);
  ToolButton1 = ToolBar1->AddButton(ImageList1[0], 23, 22);
  ToolButton3 = ToolBar1->AddButton(ImageList1[4], 23, 22);
  ToolButton2 = ToolBar1->AddButton(ImageList1[2], 23, 22);

  // Listening control.
  GroupBox1 = new ui::GroupBox(*this, 0, 32, 497, 41);
  BitBtn1 = new ui::Button(*GroupBox1, "リスニング状態開始", ImageList1[0], 208, 8, 129, 25);
  BitBtn2 = new ui::Button(*GroupBox1, "リスニング状態終了", ImageList1[2], 352, 8, 129, 25);

  // Latest path and size.
  GroupBox2 = new ui::GroupBox(*this, 0, 72, 497, 33);
  Label3 = new ui::Label(*GroupBox2, "ファイルパス：", 8, 13);
  Label1 = new ui::Label(*GroupBox2, "", 76, 13);
  GroupBox3 = new ui::GroupBox(*this, 0, 104, 497, 33);
  Label4 = new ui::Label(*GroupBox3, "サイズ（bytes）：", 8, 13);
  Label2 = new ui::Label(*GroupBox3, "", 92, 13);

  // The log: wrapping, without scroll bars, written by the program only.
  Memo1 = new ui::Memo(*this, 0, 136, 489, 305);
  SetFirstControl(BitBtn1);

  SetSizeLimits(497, 497, 510, 510);
  AutoSizeToControls();
  SetDesignedPlace(277, 226);

  BitBtn1->OnClick = [this] { BitBtn1Click(); };
  BitBtn2->OnClick = [this] { BitBtn2Click(); };
  ToolButton1->OnClick = [this] { ToolButton1Click(); };
  ToolButton2->OnClick = [this] { ToolButton2Click(); };
  ToolButton3->OnClick = [this] { ToolButton3Click(); };
  N2->OnClick = [this] { ToolButton3Click(); };
  N3->OnClick = [this] { N3Click(); };
  N5->OnClick = [this] { N5Click(); };
  N6->OnClick = [this] { N6Click(); };
  N7->OnClick = [this] { N7Click(); };
}

TServer1::~TServer1() {
  // No connection may report into a window that is going away.
  listening_.Stop();
}

Listening::Options TServer1::ListeningOptions() {
  Listening::Options options;
  options.onConnect = [this](asio::ip::tcp::socket& socket, RequestHandler& handler) {
    return IdTCPServer1Connect(socket, handler);
  };
  return options;
}

asio::awaitable<void> TServer1::IdTCPServer1Connect(asio::ip::tcp::socket& socket, RequestHandler& handler) {
  return handler.Serve(socket);
}

void TServer1::FormCreate() {
  Log("No listening state.");
  BitBtn2->SetEnabled(false);
  ToolButton2->SetEnabled(false);
  ToolButton1->SetHint("リスニング状態を開始する。");
  ToolButton2->SetHint("リスニング状態を終了する。");
  ToolButton3->SetHint("受信許可フォルダと\n待受けポート番号を\n設定できる。");
}

void TServer1::Log(const std::string& line) { Memo1->Append(line); }

void TServer1::SetListeningButtons(bool listening) {
  BitBtn1->SetEnabled(!listening);
  ToolButton1->SetEnabled(!listening);
  BitBtn2->SetEnabled(listening);
  ToolButton2->SetEnabled(listening);
}

void TServer1::FolderChosen(const std::string& folder) {
  if (folder == kInitialPermittedFolder) {
    designedFolderChosen_ = true;
  }
}

bool TServer1::ConfirmDesignedFolder() {
  // The designed text "e:\" is the root of a real drive on many Windows
  // machines: nothing is served from it until the user has said so once.
  if (designedFolderChosen_ || listening_.Folder().Get() != kInitialPermittedFolder) {
    return true;
  }
  designedFolderChosen_ = ui::Confirm(std::string("受信許可フォルダが最初の設定「") + kInitialPermittedFolder +
                                      "」のままです。\n"
                                      "このフォルダの中のファイルを、接続してきただれにでも送信します。\n\n"
                                      "リスニング状態を開始していいですか？");
  return designedFolderChosen_;
}

void TServer1::StartListening() {
  if (!ConfirmDesignedFolder()) {
    return;
  }
  std::string secureLine;
  if (!PrepareSecurity(secureLine)) {
    return;
  }
  listening_.Start(bindingAddress_, bindingPort_);
  // Requests are served while this box is open.
  ui::ShowMessage("リスニング開始しました");
  Log("Listening state.");
  if (!secureLine.empty()) {
    Log(secureLine);
  }
  SetListeningButtons(true);
}

bool TServer1::PrepareSecurity(std::string& logLine) {
  // Secure connections share the port with the request protocol. Without
  // secure only, a server whose identity cannot be used still serves that
  // protocol and says why it serves nothing else.
  try {
    const std::filesystem::path folder = fs::ConfigFolder();
    secure::AllowList allowed;
    allowed.AddFile(folder / secure::kAllowedClientsFileName, true);
    const secure::Identity identity = secure::Identity::LoadOrCreate(folder);
    // Said only when the settings keep some connections out, as lumivo-cli serve does.
    if (secureOnly_ || !allowed.Empty()) {
      logLine = std::string("Secure connections") + (secureOnly_ ? " only" : "") + ", server fingerprint " +
                identity.fingerprint().Text() + ", " +
                (allowed.Empty() ? std::string("every client admitted")
                                 : "allowed clients: " + std::to_string(allowed.Size())) +
                ".";
    }
    listening_.SetSecurity(secure::MakeServerSecurity(identity, std::move(allowed), secureOnly_));
    return true;
  } catch (const std::exception& error) {
    listening_.SetSecurity(nullptr);
    if (secureOnly_) {
      ui::ShowErrorBox(std::string("安全な接続を用意できないため、リスニング状態を開始できません。\n") + error.what());
      return false;
    }
    logLine = std::string("Secure connections are off: ") + error.what();
    return true;
  }
}

void TServer1::StopListening() {
  // Within the stop's deadline: work that does not end by then is let go of,
  // and its reports are dropped.
  listening_.Stop();
  // Every connection that ended has queued all its reports by now: show them
  // before the lines of the stop.
  RunPostedCalls();
}

void TServer1::BitBtn1Click() { StartListening(); }
void TServer1::ToolButton1Click() { StartListening(); }

void TServer1::BitBtn2Click() {
  StopListening();
  Log("Listening end.");
  ui::ShowMessage("リスニング終了しました");
  Log("No listening state.");
  SetListeningButtons(false);
}

void TServer1::ToolButton2Click() {
  StopListening();
  ui::ShowMessage("リスニング終了しました");
  Log("Listening end.");
  Log("No listening state.");
  SetListeningButtons(false);
}

void TServer1::ToolButton3Click() { showSettings_(); }

void TServer1::N3Click() { Close(); }

void TServer1::N7Click() {
  SecureSettingsDialog dialog(*this, fs::ConfigFolder());
  dialog.Open();
}

void TServer1::FormClose() {
  if (listening_.IsListening()) {
    StopListening();
    Log("Listening end.");
    ui::ShowMessage("リスニング終了しました");
  }
  SetListeningButtons(false);
  Memo1->Clear();
  Log("No listening state.");
}

void TServer1::CheckViewItem(ui::MenuItem* item) {
  item->SetChecked(true);
  checkedViewItem_ = item;
}

void TServer1::MoveForToolBar(int dy) {
  for (ui::Control* control : std::initializer_list<ui::Control*>{GroupBox1, GroupBox2, GroupBox3, Memo1}) {
    control->SetBounds(control->Left(), control->Top() + dy, control->Width(), control->Height());
  }
  Memo1->SetBounds(Memo1->Left(), Memo1->Top(), Memo1->Width(), Memo1->Height() - dy);
  const ui::Size client = ClientSize();
  SetClientSize(client.width, client.height + dy);
  AutoSizeToControls();
}

void TServer1::N5Click() {
  ToolBar1->SetVisible(false);
  if (checkedViewItem_ != N5) {
    MoveForToolBar(-kToolBarRows);
  }
  CheckViewItem(N5);
}

void TServer1::N6Click() {
  ToolBar1->SetVisible(true);
  if (checkedViewItem_ != N6) {
    MoveForToolBar(kToolBarRows);
  }
  CheckViewItem(N6);
}

void TServer1::LogLine(std::string line) {
  Post([this, line = std::move(line)] { Log(line); });
}

void TServer1::RequestAccepted(std::string path) {
  Post([this, path = std::move(path)] { Label1->SetCaption(path); });
}

void TServer1::ReplySent(std::uint64_t count) {
  Post([this, count] { Label2->SetCaption(std::to_string(count)); });
}

}  // namespace lumivo::server
