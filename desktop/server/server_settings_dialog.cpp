#include "desktop/server/server_settings_dialog.h"

#include "core/platform/fs/folders.h"
#include "core/protocol/port.h"
#include "core/server/permitted_folder.h"
#include "desktop/server/server_folder_picker.h"
#include "desktop/server/server_window.h"
#include "desktop/ui/conversion.h"
#include "desktop/ui/guard.h"
#include "desktop/ui/message_box.h"

#include <optional>
#include <string>
#include <variant>

namespace lumivo::server {

TSersetf::TSersetf(TServer1& server, TSersavef& picker)
    : ui::Form("設定", ui::BorderStyle::Dialog), server_(server), picker_(picker) {
  SetSizeLimits(439, 161, 439, 161);
  SetClientSize(431, 127);
  SetDesignedPlace(210, 332);

  GroupBox1 = new ui::GroupBox(*this, 0, 0, 329, 129);
  Label1 = new ui::Label(*GroupBox1, "受信許可フォルダ", 8, 24);
  Edit1 = new ui::Edit(*GroupBox1, kInitialPermittedFolder, 8, 48, 233, 20);
  BitBtn4 = new ui::Button(*GroupBox1, "参照", ui::Picture::Browse, 248, 48, 75, 25);
  Label2 = new ui::Label(*GroupBox1, "通信ポート", 8, 80);
  Edit2 = new ui::Edit(*GroupBox1, protocol::Port::Default().Text(), 8, 96, 121, 20);

  GroupBox2 = new ui::GroupBox(*this, 328, 0, 105, 129);
  BitBtn5 = new ui::Button(*GroupBox2, "設定", 14, 16, 75, 25);
  BitBtn2 = new ui::Button(*GroupBox2, "クリア", 16, 56, 75, 25);
  BitBtn3 = new ui::Button(*GroupBox2, "閉じる", ui::Picture::Close, 14, 96, 75, 25);

  // The folder box is the permitted folder: every change is in force for the
  // next request, whether or not it is applied.
  PermittedFolder& permitted = server_.PermittedFolderView();
  permitted.Set(Edit1->Text());
  Edit1->OnChange = [this, &permitted] { permitted.Set(Edit1->Text()); };

  ui::SetTabOrder({Edit1, BitBtn4, Edit2, BitBtn5, BitBtn2, BitBtn3});
  SetFirstControl(Edit1);
  SetEscapeAction([this] { BitBtn3Click(); });

  BitBtn2->OnClick = [this] { BitBtn2Click(); };
  BitBtn3->OnClick = [this] { BitBtn3Click(); };
  BitBtn4->OnClick = [this] { BitBtn4Click(); };
  BitBtn5->OnClick = [this] { BitBtn5Click(); };
}

void TSersetf::BitBtn5Click() {
  const std::string folder = Edit1->Text();
  const std::string port = Edit2->Text();
  if (folder.empty()) {
    ui::ShowMessage("保存したいディレクトリを選択したください");
    return;
  }
  if (port.empty()) {
    ui::ShowMessage("ポートを設定してください");
    return;
  }
  // The system's own separator, the backslash on Windows and "/" elsewhere, as
  // the text's last character: a double-byte character of code page 932 whose
  // second byte is 0x5C does not end a folder. A "/", which Windows would also
  // take, is not what its peers send, so it does not count there.
  if (folder.back() != fs::kSeparator) {
    // Japanese Windows shows the backslash as the yen sign, and so does the message.
    const std::string separator = fs::kSeparator == '\\' ? "￥" : "/";
    ui::ShowMessage("ディレクトリの欄で最後に半角で" + separator + "を付け加えてください。");
    return;
  }
  // A port that listening could not use is refused before anything is asked.
  const std::variant<protocol::Port, std::string> portNumber = ui::PortFromText(port);
  if (const auto* problem = std::get_if<std::string>(&portNumber)) {
    ui::ShowMessage(*problem);
    return;
  }
  const std::string question =
      "受信許可フォルダ：" + folder + "　\n" + "通信ポート：" + port + "\n\n" + "以上の内容でいいですか？";
  if (!ui::Confirm(question)) {
    return;
  }
  server_.SetBindingPort(std::get<protocol::Port>(portNumber));
  server_.FolderChosen(folder);
  ui::ShowMessage("設定しました。");
}

void TSersetf::BitBtn2Click() {
  Edit1->Clear();
  Edit2->Clear();
}

void TSersetf::BitBtn3Click() { Close(); }

void TSersetf::BitBtn4Click() {
  if (std::optional<std::string> folder = picker_.PickFolder()) {
    Edit1->SetText(*folder);
  }
}

}  // namespace lumivo::server
