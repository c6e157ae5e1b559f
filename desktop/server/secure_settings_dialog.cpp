/*
 * Edits which clients a server accepts over secure connections and whether it accepts only such
 * connections, and shows the server's own fingerprint. Reload() fills the controls from the
 * identity, the server object and the allow-list file. The check box acts on the server object at
 * once, while adding and removing build a new list, pass it to Write() and reload. listRead_ ties
 * the two sides together: Write() refuses unless the last read of the file succeeded.
 */
#include "desktop/server/secure_settings_dialog.h"

#include "core/secure/identity.h"
#include "desktop/secure/fingerprint_input.h"
#include "desktop/server/server_window.h"
#include "desktop/ui/message_box.h"

#include <exception>
#include <optional>
#include <utility>

namespace lumivo::server {

SecureSettingsDialog::SecureSettingsDialog(TServer1& server, std::filesystem::path configFolder)
    : ui::Form("安全な接続", ui::BorderStyle::Dialog), server_(server), folder_(std::move(configFolder)) {
  Label1 = new ui::Label(*this, "このサーバーの指紋：", 8, 8);
  FingerprintLabel = new ui::Label(*this, "", 8, 26);
  SecureOnlyBox = new ui::CheckBox(*this, "安全な接続のみ", 8, 52, 200, 17);

  Label2 = new ui::Label(*this, "許可するクライアント（空のときはすべて）：", 8, 80);
  ComboBox1 = new ui::ComboBox(*this, 8, 96, 449, 20);
  RemoveButton = new ui::Button(*this, "削除", 464, 94, 73, 25);
  Label3 = new ui::Label(*this, "クライアントの指紋：", 8, 128);
  FingerprintEdit = new ui::Edit(*this, "", 8, 144, 449, 20);
  AddButton = new ui::Button(*this, "追加", 464, 142, 73, 25);
  CloseButton = new ui::Button(*this, "閉じる", ui::Picture::Close, 464, 180, 73, 25);

  ui::SetTabOrder({SecureOnlyBox, ComboBox1, RemoveButton, FingerprintEdit, AddButton, CloseButton});
  SetFirstControl(SecureOnlyBox);
  SetEscapeAction([this] { Close(); });

  SecureOnlyBox->OnClick = [this] { SecureOnlyClick(); };
  RemoveButton->OnClick = [this] { RemoveClick(); };
  AddButton->OnClick = [this] { AddClick(); };
  CloseButton->OnClick = [this] { Close(); };

  SetClientSize(545, 213);
  SetPlacement(ui::Placement::ScreenCenter);
}

void SecureSettingsDialog::Open() {
  Reload();
  ShowModal();
}

void SecureSettingsDialog::Reload() {
  try {
    FingerprintLabel->SetCaption(secure::Identity::LoadOrCreate(folder_).fingerprint().Text());
  } catch (const std::exception& error) {
    // An identity that cannot be loaded is reported in the label, and the rest of the dialog still
    // fills.
    FingerprintLabel->SetCaption(std::string("（使えません）") + error.what());
  }
  SecureOnlyBox->SetChecked(server_.SecureOnly());

  ComboBox1->ClearItems();
  ComboBox1->SetText("");
  allowed_ = {};
  shown_.clear();
  // Goes back to true only once AddFile() has returned, so whatever a failed read leaves in
  // allowed_ may be shown but is not written back.
  listRead_ = false;
  try {
    allowed_.AddFile(folder_ / secure::kAllowedClientsFileName, true);
    listRead_ = true;
  } catch (const std::exception& error) {
    ui::ShowErrorBox(error.what());
  }
  for (const secure::Fingerprint& fingerprint : allowed_.Fingerprints()) {
    // Filled in step with the box, so that an index in the box is also an index into shown_.
    shown_.push_back(fingerprint);
    ComboBox1->AddItem(fingerprint.Text());
  }
  if (!shown_.empty()) {
    ComboBox1->SetItemIndex(0);
  }
}

void SecureSettingsDialog::SecureOnlyClick() { server_.SetSecureOnly(SecureOnlyBox->Checked()); }

// Returns false when nothing was saved; the error box has been shown by then, so callers need no
// message of their own.
bool SecureSettingsDialog::Write(const secure::AllowList& list) {
  if (!listRead_) {
    // Its entries would be lost.
    ui::ShowErrorBox("許可するクライアントのリストが読めないため、変更できません。\nファイル: " +
                     (folder_ / secure::kAllowedClientsFileName).string());
    return false;
  }
  try {
    list.WriteFile(folder_ / secure::kAllowedClientsFileName);
    return true;
  } catch (const std::exception& error) {
    ui::ShowErrorBox(error.what());
    return false;
  }
}

void SecureSettingsDialog::AddClick() {
  const std::optional<secure::Fingerprint> fingerprint = desktop::FingerprintFromInput(FingerprintEdit->Text());
  if (!fingerprint) {
    return;
  }
  // Works on a copy: allowed_ changes only when Reload() reads the file, so a failed write leaves
  // no unsaved entry behind.
  secure::AllowList list = allowed_;
  list.Add(*fingerprint);
  // After a failed write the typed fingerprint stays in the field for another try.
  if (Write(list)) {
    FingerprintEdit->Clear();
  }
  Reload();
}

void SecureSettingsDialog::RemoveClick() {
  const int index = ComboBox1->ItemIndex();
  if (index < 0 || static_cast<std::size_t>(index) >= shown_.size()) {
    ui::ShowMessage("削除するクライアントをリストから選んでください。");
    return;
  }
  const secure::Fingerprint removed = shown_[static_cast<std::size_t>(index)];
  // An empty list admits every client, so removing the last entry would widen access instead of
  // narrowing it. With two or more entries the removal goes ahead without a question.
  if (shown_.size() == 1 && !ui::Confirm("最後のクライアントを削除すると、リストが空になり、"
                                         "すべてのクライアントを受け付けます。\n削除しますか？")) {
    return;
  }
  // Built up from shown_ without the removed fingerprint, which drops every entry equal to it.
  secure::AllowList list;
  for (const secure::Fingerprint& fingerprint : shown_) {
    if (fingerprint != removed) {
      list.Add(fingerprint);
    }
  }
  // The result can be ignored: Reload() follows either way and brings the box back in line with
  // the file.
  Write(list);
  Reload();
}

}  // namespace lumivo::server
