// lumivo-screenshots FOLDER: renders each window of the desktop program to a
// PNG in FOLDER, on whatever Qt platform is set (offscreen needs no display).
// Each picture gets a plain caption bar, since the frame belongs to the window
// system and is not drawn off screen.
#include "app/application.h"
#include "app/launcher.h"
#include "platform/ui/fonts.h"
#include "platform/ui/guard.h"
#include "platform/ui/message_box.h"
#include "server/server_folder_picker.h"
#include "server/server_settings_dialog.h"
#include "server/server_window.h"

#include "platform/net/tcp_server.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

QPixmap Framed(QWidget* window) {
  const QPixmap content = window->grab();
  constexpr int kBorder = 3;
  constexpr int kCaption = 20;
  QPixmap framed(content.width() + 2 * kBorder, content.height() + kCaption + kBorder);
  framed.fill(QColor(0x3A, 0x6E, 0xA5));
  QPainter painter(&framed);
  painter.drawPixmap(kBorder, kCaption, content);
  painter.setPen(Qt::white);
  QFont font = lumivo::ui::WindowFont();
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(kBorder + 4, 0, framed.width() - 30, kCaption), Qt::AlignVCenter | Qt::AlignLeft,
                   window->windowTitle());
  painter.drawText(QRect(framed.width() - 22, 0, 18, kCaption), Qt::AlignCenter, QStringLiteral("×"));
  return framed;
}

// The server window after serving one request from 127.0.0.1.
void ServeOneRequest(const lumivo::app::Forms& f) {
  const std::string folder = "/tmp/lumivo-share/";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "report.txt", std::ios::binary) << std::string(1234, 'x');
  f.Sersetf->Edit1->setText(QString::fromStdString(folder));
  f.Server1->SetBindingAddress("127.0.0.1");
  f.Server1->SetBindingPort(1940);
  f.Server1->BitBtn1->click();
  if (!f.Server1->IdTCPServer1().IsListening()) return;  // port 1940 taken: an idle window
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), f.Server1->IdTCPServer1().Port()});
  const std::string request = folder + "\r\n0\r\n" + folder + "report.txt\r\n";
  asio::write(socket, asio::buffer(request));
  char sink[4096];
  asio::error_code error;
  while (!error) socket.read_some(asio::buffer(sink), error);
  socket.close();
  QDeadlineTimer deadline(5000);
  while (!f.Server1->Memo1->toPlainText().contains(QStringLiteral("bytes")) && !deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  lumivo::ui::GuardedApplication app(argc, argv);
  lumivo::ui::InitialiseApplication();
  if (argc != 2) {
    std::fputs("usage: lumivo-screenshots FOLDER\n", stderr);
    return 2;
  }
  const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  // The pickers open at the working directory: show one every system has.
  QDir::setCurrent(QStringLiteral("/usr/share/fonts"));

  lumivo::ui::ScriptedBoxes boxes;  // nothing may wait for a click here
  lumivo::app::Application application;
  application.CreateForms();
  const lumivo::app::Forms& f = application.forms();

  struct Shot {
    const char* file;
    lumivo::ui::Form* window;
    std::function<void()> prepare;
  };
  const Shot shots[] = {
      {"launcher.png", f.Form1, nullptr},
      {"server-window.png", f.Server1, [&f] { ServeOneRequest(f); }},
      {"server-settings.png", f.Sersetf, nullptr},
      {"server-folder-picker.png", f.Sersavef, nullptr},
  };
  int failures = 0;
  for (const Shot& shot : shots) {
    if (shot.prepare) shot.prepare();
    shot.window->show();
    QApplication::processEvents();
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(shot.file);
    if (!Framed(shot.window).save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
    } else {
      std::printf("%s\n", qPrintable(path));
    }
    shot.window->hide();
  }
  return failures == 0 ? 0 : 1;
}
