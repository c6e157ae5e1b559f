#pragma once

#include "core/protocol/port.h"
#include "core/server/listening.h"
#include "core/server/permitted_folder.h"
#include "core/server/request_events.h"
#include "desktop/ui/button.h"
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
#include <string>
#include <vector>

namespace lumivo::server {

// The server window: starts and stops listening, shows the latest request's
// path and size, keeps the log, opens the server settings dialog.
//
// Connection threads report through RequestEvents; each report is handed to the
// UI thread as a queued call and the thread goes on at once, so a stop (which
// waits on the UI thread, within its deadline, for every connection) can never
// wait on itself.
class TServer1 : public ui::Form, private RequestEvents {
 public:
  // `showSettings` shows the settings dialog modally; the dialog is made after
  // the window, so the application object hands the window this instead.
  explicit TServer1(std::function<void()> showSettings);
  ~TServer1() override;

  void FormCreate() override;
  // Runs for each accepted connection, on its network thread: hands the
  // connection to the request handler it shares with lumivo-cli serve.
  asio::awaitable<void> IdTCPServer1Connect(asio::ip::tcp::socket& socket, RequestHandler& handler);
  void BitBtn1Click();
  void ToolButton1Click();
  void BitBtn2Click();
  void ToolButton2Click();
  void ToolButton3Click();
  void N3Click();
  void N5Click();
  void N6Click();
  void N7Click();  // the secure connections dialog

  // Whether the next start refuses connections without TLS (for this session).
  bool SecureOnly() const { return secureOnly_; }
  void SetSecureOnly(bool secureOnly) { secureOnly_ = secureOnly; }

  // The port of the listening binding, in force from the next start.
  void SetBindingPort(protocol::Port port) { bindingPort_ = port; }
  protocol::Port BindingPort() const { return bindingPort_; }

  // The binding's address: all local IPv4 addresses unless set otherwise.
  void SetBindingAddress(std::string address) { bindingAddress_ = std::move(address); }

  // What the request handler reads as the permitted folder; the settings
  // dialog sets it on every change of its folder box.
  PermittedFolder& PermittedFolderView() { return listening_.Folder(); }

  Listening& IdTCPServer1() { return listening_; }

  // The user has chosen `folder` to be served (the settings dialog's apply):
  // a start of listening no longer asks about it.
  void FolderChosen(const std::string& folder);

  ui::Memo* Memo1;
  std::vector<ui::Picture> ImageList1;
  ui::ToolBar* ToolBar1;
  ui::ToolButton* ToolButton1;
  ui::ToolButton* ToolButton2;
  ui::ToolButton* ToolButton3;
  ui::MenuItem* N1;
  ui::MenuItem* N2;
  ui::MenuItem* N3;
  ui::MenuItem* N4;
  ui::MenuItem* N5;
  ui::MenuItem* N6;
  ui::MenuItem* N7;  // 安全な接続...
  ui::GroupBox* GroupBox1;
  ui::Button* BitBtn1;
  ui::Button* BitBtn2;
  ui::GroupBox* GroupBox2;
  ui::Label* Label3;
  ui::Label* Label1;
  ui::GroupBox* GroupBox3;
  ui::Label* Label4;
  ui::Label* Label2;

 protected:
  void FormClose() override;

 private:
  void LogLine(std::string line) override;
  void RequestAccepted(std::string path) override;
  void ReplySent(std::uint64_t count) override;

  Listening::Options ListeningOptions();
  void Log(const std::string& line);
  void StartListening();
  // The secure connections of the next start, with the line for the log when
  // they are not the usual ones; nothing when secure only is chosen and they
  // cannot be had (told).
  bool PrepareSecurity(std::string& logLine);
  // False when the folder in force is still the designed one, which nobody
  // chose, and the user does not want it served.
  bool ConfirmDesignedFolder();
  // Stops listening and shows, on this thread, every report the connections
  // made before they ended.
  void StopListening();
  void SetListeningButtons(bool listening);
  void MoveForToolBar(int dy);
  void CheckViewItem(ui::MenuItem* item);

  std::function<void()> showSettings_;
  protocol::Port bindingPort_ = protocol::Port::Default();
  std::string bindingAddress_;
  bool designedFolderChosen_ = false;
  bool secureOnly_ = false;
  // N5 and N6 as they were before a click; a radio item is checked before its
  // handler runs.
  ui::MenuItem* checkedViewItem_ = nullptr;
  Listening listening_;
};

}  // namespace lumivo::server
