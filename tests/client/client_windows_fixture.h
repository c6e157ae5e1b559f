#pragma once

// Shared pieces of the client window tests: the three client windows wired to
// one another, the real server core listening on 127.0.0.1, and a helper to
// read the log.
#include "app/forms.h"
#include "client/client_save_picker.h"
#include "client/client_settings_dialog.h"
#include "client/client_window.h"
#include "client/fetch_fixture.h"
#include "platform/net/tcp_server.h"
#include "platform/ui/guard.h"
#include "platform/ui/message_box.h"
#include "server/permitted_folder.h"
#include "server/request_handler.h"
#include "support/qt/printers.h"
#include "support/qt/qt_path.h"
#include "support/recording_request_events.h"
#include "support/scratch_folder.h"

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumivo::client::testing {

namespace stdfs = std::filesystem;

using lumivo::testing::QtPath;
using lumivo::testing::ScratchWorkingDirectory;

// The three client windows as the application object makes them, without the
// launcher and the server windows.
class ClientWindows {
 public:
  ClientWindows() {
    client_ = std::make_unique<TClient1>(forms_);
    forms_.Client1 = client_.get();
    picker_ = std::make_unique<TClsavef>(forms_);
    forms_.Clsavef = picker_.get();
    settings_ = std::make_unique<TClsetf>(forms_);
    forms_.Clsetf = settings_.get();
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
  app::Forms forms_;
  std::unique_ptr<TClient1> client_;
  std::unique_ptr<TClsavef> picker_;
  std::unique_ptr<TClsetf> settings_;
};

inline QStringList LogLines(const TClient1& window) {
  const QString text = window.Memo1->toPlainText();
  return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

// The server core of the desktop program, in this process, on 127.0.0.1.
class InProcessServer {
 public:
  explicit InProcessServer(const std::string& permittedFolder)
      : folder_(permittedFolder), handler_(folder_, events_), tcp_(handler_.AsConnectionHandler()) {
    tcp_.Start("127.0.0.1", 0);
  }
  ~InProcessServer() { tcp_.Stop(); }

  std::int32_t Port() const { return tcp_.Port(); }
  std::vector<std::string> Log() const { return events_.Log(); }

 private:
  lumivo::testing::RecordingRequestEvents events_;
  server::PermittedFolder folder_;
  server::RequestHandler handler_;
  net::TcpServer tcp_;
};

}  // namespace lumivo::client::testing
