#pragma once

#include "core/secure/trust_store.h"
#include "desktop/ui/button.h"
#include "desktop/ui/combo_box.h"
#include "desktop/ui/edit.h"
#include "desktop/ui/form.h"
#include "desktop/ui/label.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumivo::client {

// The servers this installation trusts for secure fetches, one per host and
// port: shows the list, adds a server with the fingerprint its program shows,
// and removes one (a server whose key changed is trusted again that way).
// Every change is written to the list at once.
class TrustedServersDialog : public ui::Form {
 public:
  explicit TrustedServersDialog(std::filesystem::path listFile);

  // Reads the list and shows the dialog modally.
  void Open();

  // Reads the list into the box again; a list that cannot be read is told.
  void Reload();
  void AddClick();
  void RemoveClick();

  // The entries as the box shows them: "host:port  fingerprint".
  std::vector<std::string> Shown() const { return ComboBox1->Items(); }

  ui::Label* Label1;
  ui::ComboBox* ComboBox1;
  ui::Button* RemoveButton;
  ui::Label* Label2;
  ui::Edit* HostEdit;
  ui::Label* Label3;
  ui::Edit* PortEdit;
  ui::Label* Label4;
  ui::Edit* FingerprintEdit;
  ui::Button* AddButton;
  ui::Button* CloseButton;

 private:
  secure::TrustStore store_;
  std::vector<secure::TrustStore::Entry> entries_;
};

}  // namespace lumivo::client
