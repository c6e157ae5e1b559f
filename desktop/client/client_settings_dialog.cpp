/*
 * Lets the user edit the client window's address list and port, and save or erase them on disk.
 * Adding an address changes only the live list in the window; the files change when the settings
 * are applied or erased, in the working directory of that moment. The handlers get their verdicts
 * and message texts from the settings rules and show them.
 */
#include "desktop/client/client_settings_dialog.h"

#include "core/client/settings_files.h"
#include "core/client/settings_rules.h"
#include "core/platform/fs/working_directory.h"
#include "desktop/client/client_window.h"
#include "desktop/ui/message_box.h"

#include <optional>
#include <string>
#include <variant>

namespace lumivo::client {

TClsetf::TClsetf(TClient1& client) : ui::Form("設定", ui::BorderStyle::Dialog), client_(client) {
  // The frame on the right first, so that the buttons standing in it are in front.
  GroupBox3 = new ui::GroupBox(*this, 184, 0, 105, 169);
  // Positions inside a frame count from that frame: 184 + 16 = 200 lines this button up with the
  // three placed directly on the dialog.
  BitBtn6 = new ui::Button(*GroupBox3, "設定", 16, 8, 81, 25);

  GroupBox1 = new ui::GroupBox(*this, "サーバ", 0, 0, 185, 97);
  Label1 = new ui::Label(*GroupBox1, "サーバIP", 8, 16);
  Edit1 = new ui::Edit(*GroupBox1, "", 8, 32, 121, 20);
  BitBtn2 = new ui::Button(*GroupBox1, "リストに追加", 8, 64, 75, 25);

  GroupBox2 = new ui::GroupBox(*this, "ホスト", 0, 96, 185, 73);
  Label2 = new ui::Label(*GroupBox2, "接続ポート", 8, 16);
  Edit2 = new ui::Edit(*GroupBox2, protocol::Port::Default().Text(), 8, 32, 121, 20);

  BitBtn3 = new ui::Button(*this, "クリア", 200, 40, 81, 25);
  BitBtn5 = new ui::Button(*this, "閉じる", ui::Picture::Close, 200, 72, 81, 25);
  BitBtn4 = new ui::Button(*this, "設定消去", ui::Picture::Erase, 200, 136, 81, 25);

  // The dialog's designed tab order: the address frame, クリア, the port
  // frame, 設定消去, 閉じる, then the frame of 設定.
  ui::SetTabOrder({Edit1, BitBtn2, BitBtn3, Edit2, BitBtn4, BitBtn5, BitBtn6});
  SetFirstControl(Edit1);
  // Escape takes the same path as 閉じる, so the address box is emptied too.
  SetEscapeAction([this] { BitBtn5Click(); });

  BitBtn2->OnClick = [this] { BitBtn2Click(); };
  BitBtn3->OnClick = [this] { BitBtn3Click(); };
  BitBtn4->OnClick = [this] { BitBtn4Click(); };
  BitBtn5->OnClick = [this] { BitBtn5Click(); };
  BitBtn6->OnClick = [this] { BitBtn6Click(); };

  SetSizeLimits(296, 201, 296, 201);
  SetClientSize(288, 167);
  SetDesignedPlace(340, 185);
}

void TClsetf::FormCreate() {
  BitBtn3->SetHint("テキストエディットの文字をクリアする。");
  BitBtn4->SetHint(
      "※※※※※※※※※※※注意※※※※※※※※※※※\n\n"
      "今まで設定してきた、サーバIPアドレスリストと、\n"
      "接続ポートの設定をすべて消去する。");
  BitBtn5->SetHint("「設定」のウィンドウを閉じる。");
  BitBtn6->SetHint(
      "今現在のサーバIPアドレスリストと、\n"
      "接続ポートの設定を保存する。\n"
      "保存すると次から起動するたびに\n"
      "その設定が維持できる♪");
}

void TClsetf::Open() {
  Edit2->SetText(client_.Port().Text());
  ShowModal();
}

void TClsetf::BitBtn2Click() {
  const std::string address = Edit1->Text();
  if (const std::optional<std::string> refusal = AddressRefusal(client_.Addresses(), address)) {
    ui::ShowMessage(*refusal);
    return;
  }
  client_.AppendAddress(address);
  ui::ShowMessage(AddressAddedMessage(address));
}

// Touches the boxes only; the client's list and port stay as they are.
void TClsetf::BitBtn3Click() {
  Edit1->Clear();
  Edit2->Clear();
}

void TClsetf::BitBtn4Click() {
  if (!ui::Confirm("本当に今までの設定を消去していいですか？")) {
    return;
  }
  // The running client is reset before the files are erased, so it is back on the default port
  // whatever message the erasing returns.
  client_.ClearAddresses();
  client_.SetPort(protocol::Port::Default());
  Edit1->Clear();
  Edit2->Clear();
  ui::ShowMessage(EraseSettings(fs::WorkingDirectory()).message);
}

void TClsetf::BitBtn5Click() {
  // The port box needs no clearing, as Open refills it.
  Edit1->Clear();
  Close();
}

void TClsetf::BitBtn6Click() {
  // Checked before the question, so the user is never asked to confirm a refused port.
  const std::variant<protocol::Port, std::string> port = PortToApply(Edit2->Text());
  if (const auto* refusal = std::get_if<std::string>(&port)) {
    ui::ShowMessage(*refusal);
    return;
  }
  if (!ui::Confirm(ApplyQuestion(Edit1->Text(), Edit2->Text()))) {
    return;
  }
  // The list written is the client's own: an address typed but not yet added appears in the
  // question's input, not among the saved entries.
  const SettingsWritten applied = ApplySettings(fs::WorkingDirectory(), client_.Addresses(), Edit2->Text());
  if (applied.done) {
    // What was saved is what the client uses from its next fetch on.
    client_.SetPort(std::get<protocol::Port>(port));
  }
  ui::ShowMessage(applied.message);
}

}  // namespace lumivo::client
