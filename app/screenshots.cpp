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

#include <QApplication>
#include <QDir>
#include <QPainter>

#include <cstdio>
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
      {"server-window.png", f.Server1, nullptr},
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
