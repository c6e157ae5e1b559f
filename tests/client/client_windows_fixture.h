#pragma once

// Shared pieces of the client window tests: the three client windows wired to
// one another, a scratch working directory, the real server core listening on
// 127.0.0.1, and helpers to read the log and the files.
#include "app/forms.h"
#include "client/client_save_picker.h"
#include "client/client_settings_dialog.h"
#include "client/client_window.h"
#include "client/fetch_fixture.h"
#include "platform/net/tcp_server.h"
#include "platform/ui/guard.h"
#include "platform/ui/message_box.h"
#include "server/permitted_folder.h"
#include "server/request_events.h"
#include "server/request_handler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace lumivo::client::testing {

namespace stdfs = std::filesystem;

// A temporary folder that is the working directory while it lives.
class ScratchWorkingDirectory {
 public:
  ScratchWorkingDirectory() : previous_(QDir::currentPath()) { QDir::setCurrent(Path()); }
  ~ScratchWorkingDirectory() { QDir::setCurrent(previous_); }

  // Without symbolic links, as the directory list shows folders.
  QString Path() const { return QDir(dir_.path()).canonicalPath(); }
  std::string File(const std::string& name) const { return Path().toStdString() + "/" + name; }
  QString Make(const QString& relative) const {
    const QString path = Path() + QLatin1Char('/') + relative;
    stdfs::create_directories(path.toStdString());
    return path;
  }

 private:
  QString previous_;
  QTemporaryDir dir_;
};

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
class InProcessServer : private server::RequestEvents {
 public:
  explicit InProcessServer(const std::string& permittedFolder)
      : folder_(permittedFolder), handler_(folder_, *this), tcp_(handler_.AsConnectionHandler()) {
    tcp_.Start("127.0.0.1", 0);
  }
  ~InProcessServer() override { tcp_.Stop(); }

  std::int32_t Port() const { return tcp_.Port(); }

  std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void LogLine(std::string line) override {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  void RequestAccepted(std::string) override {}
  void ReplySent(std::uint64_t) override {}

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  server::PermittedFolder folder_;
  server::RequestHandler handler_;
  net::TcpServer tcp_;
};

// Runs the event loop until `done` holds or the time is up.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace lumivo::client::testing

// Readable failure messages for Qt's strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << "[\"" << texts.join(QStringLiteral("\", \"")).toStdString() << "\"]";
}
QT_END_NAMESPACE
