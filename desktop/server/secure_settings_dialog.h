#pragma once

#include "core/secure/trust_store.h"
#include "desktop/ui/button.h"
#include "desktop/ui/check_box.h"
#include "desktop/ui/combo_box.h"
#include "desktop/ui/edit.h"
#include "desktop/ui/form.h"
#include "desktop/ui/label.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumivo::server {

class TServer1;

// The server's secure connections: this installation's fingerprint (for
// clients to compare), whether plain connections are refused, and the clients
// admitted over TLS (an empty list admits every one). The list is written at
// each change; both settings are in force from the next start of listening.
class SecureSettingsDialog : public ui::Form {
 public:
  SecureSettingsDialog(TServer1& server, std::filesystem::path configFolder);

  // Reads the identity and the list and shows the dialog modally.
  void Open();

  // Reads the identity and the list into the dialog; what cannot be read is
  // shown in its place or told.
  void Reload();
  void SecureOnlyClick();
  void AddClick();
  void RemoveClick();

  ui::Label* Label1;
  ui::Label* FingerprintLabel;  // the fingerprint, or why there is none
  ui::CheckBox* SecureOnlyBox;
  ui::Label* Label2;
  ui::ComboBox* ComboBox1;
  ui::Button* RemoveButton;
  ui::Label* Label3;
  ui::Edit* FingerprintEdit;
  ui::Button* AddButton;
  ui::Button* CloseButton;

 private:
  // Writes the list; false (told) when it cannot be written.
  bool Write(const secure::AllowList& list);

  TServer1& server_;
  std::filesystem::path folder_;
  secure::AllowList allowed_;
  // False when the list file could not be read: it is then not written over.
  bool listRead_ = false;
  std::vector<secure::Fingerprint> shown_;
};

}  // namespace lumivo::server
