/*
 * Lets the user view, extend and shorten a stored list of trusted servers. Open() fills the box
 * through Reload() before the dialog appears. AddClick() and RemoveClick() change the store and
 * then call Reload(), so the box is read anew and not patched in place. entries_ keeps the order
 * of the box, which lets RemoveClick() turn the selected index into a host and port.
 */
#include "desktop/client/trusted_servers_dialog.h"

#include "core/protocol/port.h"
#include "desktop/secure/fingerprint_input.h"
#include "desktop/ui/message_box.h"

#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace lumivo::client {

TrustedServersDialog::TrustedServersDialog(std::filesystem::path listFile)
    : ui::Form("信頼するサーバー", ui::BorderStyle::Dialog), store_(std::move(listFile)) {
  Label1 = new ui::Label(*this, "信頼しているサーバー：", 8, 8);
  ComboBox1 = new ui::ComboBox(*this, 8, 24, 609, 20);
  RemoveButton = new ui::Button(*this, "削除", 624, 22, 73, 25);

  Label2 = new ui::Label(*this, "サーバIP：", 8, 64);
  HostEdit = new ui::Edit(*this, "", 8, 80, 145, 20);
  Label3 = new ui::Label(*this, "ポート：", 160, 64);
  PortEdit = new ui::Edit(*this, protocol::Port::Default().Text(), 160, 80, 57, 20);
  Label4 = new ui::Label(*this, "指紋：", 8, 108);
  FingerprintEdit = new ui::Edit(*this, "", 8, 124, 609, 20);
  AddButton = new ui::Button(*this, "追加", 624, 122, 73, 25);
  CloseButton = new ui::Button(*this, "閉じる", ui::Picture::Close, 624, 160, 73, 25);

  ui::SetTabOrder({ComboBox1, RemoveButton, HostEdit, PortEdit, FingerprintEdit, AddButton, CloseButton});
  SetFirstControl(ComboBox1);
  SetEscapeAction([this] { Close(); });

  RemoveButton->OnClick = [this] { RemoveClick(); };
  AddButton->OnClick = [this] { AddClick(); };
  CloseButton->OnClick = [this] { Close(); };

  SetClientSize(705, 193);
  SetPlacement(ui::Placement::ScreenCenter);
}

void TrustedServersDialog::Open() {
  Reload();
  ShowModal();
}

void TrustedServersDialog::Reload() {
  ComboBox1->ClearItems();
  ComboBox1->SetText("");
  // Emptied before the read, so that a list that fails to load leaves an empty box and no stale
  // entries to remove.
  entries_.clear();
  try {
    entries_ = store_.Entries();
  } catch (const std::exception& error) {
    ui::ShowErrorBox(error.what());
  }
  for (const secure::TrustStore::Entry& entry : entries_) {
    // An IPv6 address in brackets, so that its port stands apart.
    const bool bracketed = entry.host.find(':') != std::string::npos;
    // Host "::1" with port 5000 becomes "[::1]:5000"; without brackets the port would look like
    // part of the address.
    ComboBox1->AddItem((bracketed ? "[" + entry.host + "]" : entry.host) + ":" + std::to_string(entry.port) + "  " +
                       entry.fingerprint.Text());
  }
  // Selects the first entry so that the remove button has a target at once; an empty list has none
  // to select.
  if (!entries_.empty()) {
    ComboBox1->SetItemIndex(0);
  }
}

void TrustedServersDialog::AddClick() {
  const std::string host = HostEdit->Text();
  if (host.empty()) {
    ui::ShowMessage("サーバIPが指定されていません。");
    return;
  }
  const std::variant<protocol::Port, std::string> port = protocol::PortFromText(PortEdit->Text());
  // The variant holds either the port or the text of the problem, so past this check std::get
  // below finds a port.
  if (const auto* problem = std::get_if<std::string>(&port)) {
    ui::ShowErrorBox(*problem);
    return;
  }
  const std::optional<secure::Fingerprint> fingerprint = desktop::FingerprintFromInput(FingerprintEdit->Text());
  // No message here, since FingerprintFromInput() has already shown one.
  if (!fingerprint) {
    return;
  }
  try {
    // In place of a key trusted for the server before.
    store_.Remember(host, std::get<protocol::Port>(port).Number(), *fingerprint);
  } catch (const std::exception& error) {
    ui::ShowErrorBox(error.what());
    return;
  }
  // Reached only after the store took the entry; on any failure above, the typed text stays for
  // correction. Host and port are kept in either case.
  FingerprintEdit->Clear();
  Reload();
}

void TrustedServersDialog::RemoveClick() {
  const int index = ComboBox1->ItemIndex();
  // Covers a box without a selection as well as an index beyond entries_, before the vector is
  // indexed.
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
    ui::ShowMessage("削除するサーバーをリストから選んでください。");
    return;
  }
  // Refers into entries_, which Reload() clears, so it must not be used after that call.
  const secure::TrustStore::Entry& entry = entries_[static_cast<std::size_t>(index)];
  if (!ui::Confirm("サーバー " + entry.host + " ポート " + std::to_string(entry.port) +
                   " を信頼するのをやめますか？\n次の安全な取得で、指紋をもう一度確かめることになります。")) {
    return;
  }
  try {
    store_.Forget(entry.host, entry.port);
  } catch (const std::exception& error) {
    ui::ShowErrorBox(error.what());
  }
  // Runs after a failed removal too, so the box shows what the store really holds.
  Reload();
}

}  // namespace lumivo::client
