#include "platform/ui/guard.h"

#include "platform/ui/fonts.h"
#include "platform/ui/message_box.h"
#include "platform/version.h"

#include <cstdio>

namespace lumivo::ui {

void ShowCurrentError() noexcept {
  try {
    QString text;
    try {
      throw;
    } catch (const std::exception& error) {
      text = QString::fromUtf8(error.what());
    } catch (...) {
      // Not an error of ours: shown with the empty message.
    }
    ShowErrorBox(text);
  } catch (...) {
    // The box itself failed (no memory, no display); nothing is left to show it with.
    std::fputs("Lumivo: an error could not be shown\n", stderr);
  }
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowCurrentError();
    return false;
  }
}

void InitialiseApplication() {
  QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
  QApplication::setFont(WindowFont());
  // The launcher's close ends the program; a hidden role window must not.
  QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace lumivo::ui
