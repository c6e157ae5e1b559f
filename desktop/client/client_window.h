#pragma once

#include "core/client/fetch.h"
#include "desktop/ui/button.h"
#include "desktop/ui/check_box.h"
#include "desktop/ui/combo_box.h"
#include "desktop/ui/edit.h"
#include "desktop/ui/form.h"
#include "desktop/ui/group_box.h"
#include "desktop/ui/label.h"
#include "desktop/ui/main_menu.h"
#include "desktop/ui/memo.h"
#include "desktop/ui/pictures.h"
#include "desktop/ui/tool_bar.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivo::client {

class FetchJob;
class FetchProgress;

// The client window: the inputs of a fetch, its log, tool bar and menu. It owns
// the TCP client with its port and the key fields, and runs the fetch on a
// worker thread while it takes no input.
class TClient1 : public ui::Form {
 public:
  // The dialogs the window opens, made after it: the application object hands
  // it these when it makes the window.
  struct Dialogs {
    // The save-location picker, modally: the folder picked, or none.
    std::function<std::optional<std::string>()> pickSaveFolder;
    // The settings dialog, modally.
    std::function<void()> showSettings;
  };

  explicit TClient1(Dialogs dialogs);
  ~TClient1() override;

  // Loads the settings files of the working directory, then sets the hints. A
  // port file that fails the conversion raises its error after the addresses
  // are in, and the hints stay unset.
  void FormCreate() override;

  // Handlers.
  void BitBtn1Click();      // start a fetch (also ToolButton4)
  void BitBtn2Click();      // the save-location picker
  void ToolButton1Click();  // the settings dialog (also N5)
  void ToolButton2Click();  // tick CheckBox1
  void ToolButton3Click();  // untick CheckBox1
  void N6Click();           // hide the tool bar
  void N7Click();           // show the tool bar
  void N8Click();           // close
  void N9Click();           // turn secure fetches on or off
  void N10Click();          // the list of trusted servers
  // The TCP client's status event: the text goes to the log unchanged.
  void IdTCPClient1Status(const std::string& text);

  // The TCP client's port: the protocol's default by design, replaced by the port file at
  // creation, set back by the settings dialog's erase.
  protocol::Port Port() const { return port_; }
  void SetPort(protocol::Port port) { port_ = port; }

  // The address list of ComboBox1. Appending keeps the selection and the edit
  // text as they are (a combo box would otherwise select its first entry).
  std::vector<std::string> Addresses() const;
  void AppendAddress(const std::string& address);
  // Removes every entry and empties the edit text.
  void ClearAddresses();

  // The host of the next fetch: the selected entry when the box shows one,
  // otherwise the text typed in the box (empty when there is none).
  std::string Host() const;

  // The fetch's inputs as the controls hold them now. A secure fetch names the
  // configuration folder, which throws std::runtime_error when the environment
  // names none.
  FetchRequest Request() const;

  // Whether fetches go inside TLS (N9's check mark); the RSA box has no say then.
  bool SecureChosen() const { return N9->Checked(); }

  // True while a fetch runs (its worker has not reported its end yet).
  bool Fetching() const { return fetching_; }
  // The progress window of the running fetch, if any (for tests).
  FetchProgress* Progress() const { return progress_; }

  // The key fields of the last encrypted fetch.
  std::int64_t PubExp() const { return fetch_.PubExp(); }
  std::int64_t Modulus() const { return fetch_.Modulus(); }
  std::int64_t PrivExp() const { return fetch_.PrivExp(); }

  // Appends one line (or several, when the text holds line breaks) to Memo1.
  void AppendLog(const std::string& text);

  // Components, in the order of the design.
  ui::Memo* Memo1;
  std::vector<ui::Picture> ImageList1;
  ui::ToolBar* ToolBar1;
  ui::MenuItem* N1;   // ファイル
  ui::MenuItem* N3;   // 表示
  ui::MenuItem* N4;   // ヘルプ
  ui::MenuItem* N5;   // 設定
  ui::MenuItem* N6;   // ツールバーを隠す
  ui::MenuItem* N7;   // ツールバーを表示する
  ui::MenuItem* N8;   // 閉じる
  ui::MenuItem* N9;   // 安全な接続で取得
  ui::MenuItem* N10;  // 信頼するサーバー...
  ui::ToolButton* ToolButton1;
  ui::ToolButton* ToolButton2;
  ui::ToolButton* ToolButton3;
  ui::ToolButton* ToolButton4;
  ui::GroupBox* GroupBox1;
  ui::Label* Label4;
  ui::Edit* Edit1;
  ui::Button* BitBtn2;
  ui::GroupBox* GroupBox2;
  ui::Label* Label3;
  ui::Edit* Edit4;
  ui::GroupBox* GroupBox3;
  ui::CheckBox* CheckBox1;
  ui::Button* BitBtn1;
  ui::Label* Label2;
  ui::ComboBox* ComboBox1;
  ui::Label* Label5;
  ui::Edit* Edit2;

 private:
  void SetHints();
  // Runs the fetch on a worker while this window takes no input; nothing when
  // the program quit before the fetch reported its end.
  std::optional<FetchOutcome> RunFetch(const FetchRequest& request);
  void ShowEmptyReply(const std::string& text);
  // Asks whether to trust a server not trusted yet that presented `fingerprint`.
  bool ConfirmNewServer(const FetchRequest& request, const secure::Fingerprint& fingerprint) const;
  // Moves the three frames and the log by `dy` and the log's bottom edge
  // with the client area.
  void ShiftBelowToolBar(int dy);

  Dialogs dialogs_;
  // The key constants of encrypted fetches, or why the settings cannot make a key.
  cipher::KeyConstants keyConstants_;
  std::optional<std::string> keySettingError_;
  ClientFetch fetch_;
  protocol::Port port_ = protocol::Port::Default();
  // Mirror of N6's check mark, as it was before the click being handled.
  bool n6Checked_ = false;
  bool fetching_ = false;
  FetchProgress* progress_ = nullptr;
  // The running fetch; its end stops its worker.
  std::unique_ptr<FetchJob> job_;
};

}  // namespace lumivo::client
