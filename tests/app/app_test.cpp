// Start-up and the launcher, on real windows: the order of creation, errors
// during it, the main loop, and the two buttons opening the role windows.
#include "app/application.h"
#include "app/launcher.h"
#include "client/client_save_picker.h"
#include "client/client_settings_dialog.h"
#include "client/client_window.h"
#include "platform/ui/message_box.h"
#include "protocol/integers.h"
#include "server/server_folder_picker.h"
#include "server/server_settings_dialog.h"
#include "server/server_window.h"

#include <QApplication>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivo::app {
namespace {

using ui::BoxKind;
using ui::ScriptedBoxes;

// The names as the start-up hooks receive them, in the order the windows are to be built. The
// pickers come before the settings dialogs that open them.
const std::vector<std::string> kOrder{"Form1", "Client1", "Server1", "Clsavef", "Sersavef", "Clsetf", "Sersetf"};

// Must list the windows in the same order as kOrder.
std::vector<ui::Form*> InOrder(const Forms& f) {
  return {f.Form1, f.Client1, f.Server1, f.Clsavef, f.Sersavef, f.Clsetf, f.Sersetf};
}

// Notes each name the hooks are called with and lets one creation handler fail. The failure has to
// end in a single error box, with the remaining windows still built and their handlers still run.
TEST(ApplicationStartUp, CreatesTheWindowsInOrderAndAFailingCreationHandlerDoesNotStopIt) {
  ScriptedBoxes boxes;
  std::vector<std::string> built;
  std::vector<std::string> handled;
  Application application({
      .beforeBuild = [&](std::string_view name) { built.emplace_back(name); },
      .beforeCreationHandler =
          [&](std::string_view name) {
            // Noted before the throw below, so the failing window appears in the list as well.
            handled.emplace_back(name);
            // As a port file that fails the conversion does in the client window.
            if (name == "Client1") throw protocol::ConversionError("abc");
          },
  });
  application.CreateForms();

  EXPECT_EQ(built, kOrder);
  EXPECT_EQ(handled, kOrder);
  // Fatal, because the next lines index the first box.
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("'abc' は整数ではありません"));
  const Forms& f = application.forms();
  // The server window's creation handler still ran after the client's failed.
  EXPECT_EQ(f.Server1->Memo1->toPlainText(), QStringLiteral("No listening state."));
  for (const ui::Form* window : InOrder(f)) {
    // Fatal, because the pointer is used on the next line.
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
  }
}

TEST(ApplicationStartUp, AnErrorWhileBuildingAWindowEndsStartUpWithExitCodeZero) {
  ScriptedBoxes boxes;
  std::vector<std::string> built;
  bool loopRan = false;
  QTimer::singleShot(5000, [&] {
    loopRan = true;
    QApplication::quit();
  });
  const int code = RunProgram({
      .beforeBuild =
          [&](std::string_view name) {
            built.emplace_back(name);
            if (name == "Server1") throw std::runtime_error("out of resources");
          },
      .beforeCreationHandler = nullptr,
  });
  // Even a failed start-up ends the program with 0; the box is the only sign of the error.
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(loopRan);
  // The name is noted before the throw, so "Server1" is the last entry. The four windows after it
  // are never begun.
  EXPECT_EQ(built, (std::vector<std::string>{"Form1", "Client1", "Server1"}));
  EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("out of resources")});
}

// Searches the open windows because RunProgram keeps its Application to itself. The cast gives
// null for other kinds of window, and the result is null when no launcher is visible.
TForm1* VisibleLauncher() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* launcher = qobject_cast<TForm1*>(widget); launcher != nullptr && launcher->isVisible()) return launcher;
  }
  return nullptr;
}

TEST(ApplicationStartUp, RunsWithOnlyTheLauncherShownUntilItCloses) {
  QStringList visible;
  QString caption;
  QPoint centreOffset;
  // Set before RunProgram, which returns only when the program ends; the timer fires once events
  // are being handled. Closing the launcher is what lets the call return.
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible()) visible << widget->windowTitle();
    if (TForm1* launcher = VisibleLauncher()) {
      caption = launcher->windowTitle();
      centreOffset =
          launcher->frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
      launcher->close();
    }
  });
  EXPECT_EQ(RunProgram(), 0);
  // Comparing the whole list proves that no second window was visible.
  EXPECT_EQ(visible, QStringList{QStringLiteral("Lumivo　1.0")});
  // Spells out the gap in the caption as the wide space U+3000, which is hard to tell from a plain
  // one in the line above.
  EXPECT_EQ(caption, QString::fromUtf8("Lumivo\u3000"
                                       "1.0"));
  // Leaves room for rounding when sizes are halved: one pixel off in both directions still passes.
  // A launcher that was not found would leave the offset at 0, but then the caption check fails.
  EXPECT_LE(centreOffset.manhattanLength(), 2);
}

// Builds all windows and shows the launcher without the program's main loop; the tests drive it by
// clicks.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.CreateForms();
    launcher_ = application_.forms().Form1;
    launcher_->show();
  }

  // Clicks `button` of the launcher; `whileOpen` runs inside the modal showing
  // and must close the role window.
  void Click(QPushButton* button, const std::function<void()>& whileOpen) {
    bool ran = false;
    // Queued before the click, because mouseClick does not return until the modal window has
    // closed. The modal showing handles events itself, and that is where the timer fires.
    QTimer::singleShot(0, [&] {
      ran = true;
      whileOpen();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // Still false if the click did not lead to a modal showing.
    EXPECT_TRUE(ran);
  }

  // Declared before application_ and so destroyed after it: boxes are recorded for as long as the
  // windows exist.
  ScriptedBoxes boxes_;
  Application application_;
  TForm1* launcher_ = nullptr;
};

TEST_F(LauncherTest, EachButtonOpensItsRoleWindowModally) {
  struct Case {
    QPushButton* button;
    ui::Form* role;
  };
  const Forms& f = application_.forms();
  for (const Case& c : {Case{launcher_->BitBtn1, f.Server1}, Case{launcher_->BitBtn2, f.Client1}}) {
    // Both flags begin with the value that fails, so a callback that did not run cannot pass the
    // test.
    bool shownModally = false;
    bool launcherTakesInput = true;
    Click(c.button, [&] {
      shownModally = c.role->isVisible() && c.role->IsShownModally();
      // The launcher counts as blocked only if some other window is the active modal one.
      launcherTakesInput = !QApplication::activeModalWidget() || QApplication::activeModalWidget() == launcher_;
      c.role->close();
    });
    EXPECT_TRUE(shownModally);
    EXPECT_FALSE(launcherTakesInput);
    EXPECT_FALSE(c.role->isVisible());
    EXPECT_TRUE(launcher_->isVisible());
  }
  // Closing the server window shows its box only when it was listening, and here it never was.
  EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(LauncherTest, KeepsThePlaceTheUserGaveItAfterTheFirstOpening) {
  EXPECT_EQ(launcher_->GetPlacement(), ui::Placement::ScreenCenter);
  ui::Form* server = application_.forms().Server1;
  ui::Form* client = application_.forms().Client1;
  // The first opening is what changes the placement from centred to designed; the window is closed
  // again straight away.
  Click(launcher_->BitBtn1, [&] { server->close(); });
  EXPECT_EQ(launcher_->GetPlacement(), ui::Placement::Designed);

  // Any place off the centre would do; it has to survive both a second opening and a hide and
  // show.
  launcher_->move(31, 47);
  Click(launcher_->BitBtn2, [&] { client->close(); });
  launcher_->hide();
  launcher_->show();  // a designed placement does not centre it again
  EXPECT_EQ(launcher_->pos(), QPoint(31, 47));
}

// Every frame of every window: its caption on the top line at the upper left,
// its controls at their designed places below that line and clear of the
// caption, and the frame drawn by our own frame control in every window.
TEST(WindowFrames, EveryFrameKeepsItsControlsBelowItsLineAndClearOfItsCaption) {
  ScriptedBoxes boxes;
  Application application;
  application.CreateForms();
  int captioned = 0;
  for (ui::Form* window : InOrder(application.forms())) {
    const auto frames = window->findChildren<ui::GroupBox*>();
    // The search for QGroupBox also finds classes derived from it, so equal counts mean that no
    // plain one is in use.
    EXPECT_EQ(frames.size(), window->findChildren<QGroupBox*>().size()) << window->objectName().toStdString();
    for (const ui::GroupBox* frame : frames) {
      const std::string where = (window->windowTitle() + QStringLiteral(" / ") + frame->title()).toStdString();
      const int line = frame->LineTop();
      const QRect caption = frame->CaptionRect();
      // Frames without a title, such as those of the server window, skip the caption checks but
      // not the checks of their controls.
      if (!frame->title().isEmpty()) {
        ++captioned;
        EXPECT_LE(caption.left(), 12) << where;
        // Together with the next check: the caption lies across the line, beginning above it and
        // ending below it.
        EXPECT_LT(caption.top(), line) << where;
        EXPECT_GT(caption.bottom(), line) << where;
      }
      // Direct children only, since their geometry is measured from this frame, as line and
      // caption are. Deeper widgets count from another origin.
      for (const QWidget* control : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QRect place = control->geometry();
        // Leaves at least one free row under the line: with the line at 5, a control may begin at
        // 7 but not at 6.
        EXPECT_GT(place.top(), line + 1) << where << " " << control->metaObject()->className();
        EXPECT_FALSE(place.intersects(caption)) << where;
        // The bottom of a QRect is top + height - 1. In a frame 41 high, a button at 8 with height
        // 25 ends at 32, well under the limit of 39.
        EXPECT_LT(place.bottom(), frame->height() - 2) << where;
      }
    }
  }
  // Also proves that the caption checks above ran at all.
  EXPECT_EQ(captioned, 2);  // "サーバ" and "ホスト" of the client settings dialog
}

}  // namespace
}  // namespace lumivo::app
