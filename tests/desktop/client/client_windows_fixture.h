#pragma once

// Shared pieces of the client window tests: the three client windows wired to
// one another, the real server core listening on 127.0.0.1, and a helper to
// read the log.
#include "core/client/fetch_fixture.h"
#include "core/platform/net/tcp_server.h"
#include "core/server/permitted_folder.h"
#include "core/server/request_handler.h"
#include "desktop/client/client_save_picker.h"
#include "desktop/client/client_settings_dialog.h"
#include "desktop/client/client_window.h"
#include "desktop/ui/guard.h"
#include "desktop/ui/message_box.h"
#include "support/recording_request_events.h"
#include "support/scratch_folder.h"
#include "support/ui_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lumivo::client::testing {

namespace stdfs = std::filesystem;

using lumivo::testing::ScratchWorkingDirectory;
using lumivo::testing::UiPath;

// The three client windows as the application object makes them, without the
// launcher and the server windows.
class ClientWindows {
 public:
  ClientWindows() {
    client_ = std::make_unique<TClient1>(
        TClient1::Dialogs{[this] { return picker_->PickFolder(); }, [this] { settings_->Open(); }});
    picker_ = std::make_unique<TClsavef>();
    settings_ = std::make_unique<TClsetf>(*client_);
  }

  // The creation handlers, each in the guard as at start-up.
  void Create() {
    ui::Guarded([this] { client_->FormCreate(); });
    ui::Guarded([this] { settings_->FormCreate(); });
  }

  TClient1& Client() { return *client_; }
  TClsavef& Picker() { return *picker_; }
  TClsetf& Settings() { return *settings_; }

 private:
  std::unique_ptr<TClient1> client_;
  std::unique_ptr<TClsavef> picker_;
  std::unique_ptr<TClsetf> settings_;
};

// The log's lines; none for an empty log.
inline std::vector<std::string> LogLines(const TClient1& window) {
  if (window.Memo1->Text().empty()) return {};
  return window.Memo1->Lines();
}

// The lines that contain `part`.
inline std::vector<std::string> Containing(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The server core of the desktop program, in this process, on 127.0.0.1.
class InProcessServer {
 public:
  explicit InProcessServer(const std::string& permittedFolder)
      : folder_(permittedFolder), handler_(folder_, events_), tcp_(handler_.AsConnectionHandler()) {
    tcp_.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  }
  ~InProcessServer() { tcp_.Stop(); }

  protocol::Port Port() const { return protocol::Port::FromSocket(tcp_.Port()); }
  std::vector<std::string> Log() const { return events_.Log(); }

 private:
  lumivo::testing::RecordingRequestEvents events_;
  server::PermittedFolder folder_;
  server::RequestHandler handler_;
  net::TcpServer tcp_;
};

}  // namespace lumivo::client::testing
