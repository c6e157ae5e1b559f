#include "desktop/ui/program.h"

#include "core/platform/version.h"
#include "desktop/ui/guard.h"
#include "desktop/ui/qt/fonts.h"

#include <QApplication>

namespace lumivo::ui {

namespace {

// The application object of the desktop program: any error that a handler did
// not catch is still stopped at the event loop's edge and shown like the others.
class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      ShowCurrentError();
      return false;
    }
  }
};

}  // namespace

struct ProgramPeer {
  ProgramPeer(int& argc, char** argv) : application(argc, argv) {}
  GuardedApplication application;
};

Program::Program(int& argc, char** argv) : peer_(std::make_unique<ProgramPeer>(argc, argv)) {
  QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
  QApplication::setFont(qt::ToQFont(WindowFont()));
  // The launcher's close ends the program; a hidden role window must not.
  QApplication::setQuitOnLastWindowClosed(false);
}

Program::~Program() = default;

void Program::Run() { QApplication::exec(); }

void Program::Quit() { QCoreApplication::quit(); }

}  // namespace lumivo::ui
