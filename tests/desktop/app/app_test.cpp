// Start-up and the launcher, on real windows: the order of creation, errors
// during it, the main loop, and the two buttons opening the role windows.
#include "core/protocol/integers.h"
#include "desktop/app/application.h"
#include "desktop/app/launcher.h"
#include "desktop/client/client_save_picker.h"
#include "desktop/client/client_settings_dialog.h"
#include "desktop/client/client_window.h"
#include "desktop/server/server_folder_picker.h"
#include "desktop/server/server_settings_dialog.h"
#include "desktop/server/server_window.h"
#include "desktop/ui/event_loop.h"
#include "desktop/ui/message_box.h"
#include "desktop/ui/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace lumivo::app {
namespace {

using ui::BoxKind;
using ui::ScriptedBoxes;

// Both hooks must report the names in this sequence. The two start-up tests rely on Client1 coming
// before Server1: one throws at the former and expects the latter to carry on, the other throws at
// the latter and expects exactly three names.
const std::vector<std::string> kOrder{"Form1", "Client1", "Server1", "Clsavef", "Sersavef", "Clsetf", "Sersetf"};

// Passes the pointers on unchecked, so a window that was never created appears as null.
std::vector<ui::Form*> InOrder(const Forms& f) {
  return {f.Form1, f.Client1, f.Server1, f.Clsavef, f.Sersavef, f.Clsetf, f.Sersetf};
}

TEST(ApplicationStartUp, CreatesTheWindowsInOrderAndAFailingCreationHandlerDoesNotStopIt) {
  ScriptedBoxes boxes;
  std::vector<std::string> built;
  std::vector<std::string> handled;
  Application application({
      .beforeBuild = [&](std::string_view name) { built.emplace_back(name); },
      .beforeCreationHandler =
          [&](std::string_view name) {
            // Recorded before the throw, so Client1 itself is in the list, and a match with kOrder
            // proves that the five windows after it had their turn too.
            handled.emplace_back(name);
            // As a port file that fails the conversion does in the client window.
            if (name == "Client1") throw protocol::ConversionError("abc");
          },
  });
  application.CreateForms();

  EXPECT_EQ(built, kOrder);
  EXPECT_EQ(handled, kOrder);
  // Has to stop the test on a mismatch, because the next lines index the first box.
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes.Shown()[0].text, std::string("'abc' は整数ではありません"));
  const Forms& f = application.forms();
  // The server window's creation handler still ran after the client's failed.
  EXPECT_EQ(f.Server1->Memo1->Text(), std::string("No listening state."));
  for (const ui::Form* window : InOrder(f)) {
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Visible());
  }
}

TEST(ApplicationStartUp, AnErrorWhileBuildingAWindowEndsStartUpWithExitCodeZero) {
  ScriptedBoxes boxes;
  std::vector<std::string> built;
  bool loopRan = false;
  // Breaks out of the main loop should start-up enter it after all, so the mistake shows as a
  // failed loopRan check after five seconds instead of a hang.
  ui::RunAfter(std::chrono::milliseconds(5000), [&] {
    loopRan = true;
    ui::Program::Quit();
  });
  const int code = RunProgram({
      .beforeBuild =
          [&](std::string_view name) {
            built.emplace_back(name);
            if (name == "Server1") throw std::runtime_error("out of resources");
          },
      .beforeCreationHandler = nullptr,
  });
  // The exit code does not tell a failed start from a normal one, which also returns 0; the box
  // with the exception's text does.
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(loopRan);
  EXPECT_EQ(built, (std::vector<std::string>{"Form1", "Client1", "Server1"}));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string("out of resources")});
}

// Picks the launcher by type, not caption, and skips hidden ones; the result is null when none is
// showing.
TForm1* VisibleLauncher() {
  for (ui::Form* window : ui::AllForms()) {
    if (auto* launcher = dynamic_cast<TForm1*>(window); launcher != nullptr && launcher->Visible()) return launcher;
  }
  return nullptr;
}

TEST(ApplicationStartUp, RunsWithOnlyTheLauncherShownUntilItCloses) {
  std::vector<std::string> visible;
  std::string caption;
  // A sum of absolute values cannot be negative, so a remaining -1 means the launcher was never
  // measured.
  int centreOffset = -1;  // in half pixels
  // Queued before RunProgram, which blocks: the closure runs inside its loop, and closing the
  // launcher there is what lets the call return.
  ui::PostToUiThread([&] {
    for (ui::Form* window : ui::AllForms())
      if (window->Visible()) visible.push_back(window->Caption());
    if (TForm1* launcher = VisibleLauncher()) {
      caption = launcher->Caption();
      const ui::Rect frame = launcher->FrameRect();
      const ui::Rect screen = ui::ScreenWorkArea();
      // Compares doubled centres so that odd sizes need no rounding. A frame at 100 with width 301
      // gives 501, a screen at 0 with width 500 gives 500: half a pixel off. Both axes are added
      // up.
      centreOffset = std::abs((2 * frame.left + frame.width) - (2 * screen.left + screen.width)) +
                     std::abs((2 * frame.top + frame.height) - (2 * screen.top + screen.height));
      launcher->Close();
    }
  });
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(visible, std::vector<std::string>{std::string("Lumivo　1.0")});
  EXPECT_EQ(caption, std::string("Lumivo\u3000"
                                 "1.0"));
  EXPECT_GE(centreOffset, 0);
  // Four half pixels allow, for example, one whole pixel of deviation on each axis.
  EXPECT_LE(centreOffset, 4);
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.CreateForms();
    launcher_ = application_.forms().Form1;
    // CreateForms leaves every window hidden, so the launcher has to be shown here.
    launcher_->Show();
  }

  // Clicks `button` of the launcher; `whileOpen` runs inside the modal showing
  // and must close the role window.
  void Click(ui::Button* button, const std::function<void()>& whileOpen) {
    bool ran = false;
    // Must be posted before the click, which does not return until the role window closes; the
    // closure runs in the event loop of that modal showing.
    ui::PostToUiThread([&] {
      ran = true;
      whileOpen();
    });
    (button)->Click();
    EXPECT_TRUE(ran);
  }

  // Declared before application_, so it is in place before the windows exist and outlives them.
  ScriptedBoxes boxes_;
  Application application_;
  TForm1* launcher_ = nullptr;
};

TEST_F(LauncherTest, EachButtonOpensItsRoleWindowModally) {
  struct Case {
    ui::Button* button;
    ui::Form* role;
  };
  const Forms& f = application_.forms();
  for (const Case& c : {Case{launcher_->BitBtn1, f.Server1}, Case{launcher_->BitBtn2, f.Client1}}) {
    bool shownModally = false;
    bool launcherTakesInput = true;
    Click(c.button, [&] {
      // Read while the role window is still open, since closing it ends the modal state and gives
      // the launcher its input back.
      shownModally = c.role->Visible() && c.role->IsShownModally();
      launcherTakesInput = launcher_->AcceptsInput();
      c.role->Close();
    });
    EXPECT_TRUE(shownModally);
    EXPECT_FALSE(launcherTakesInput);
    EXPECT_FALSE(c.role->Visible());
    EXPECT_TRUE(launcher_->Visible());
  }
  EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(LauncherTest, KeepsThePlaceTheUserGaveItAfterTheFirstOpening) {
  EXPECT_EQ(launcher_->GetPlacement(), ui::Placement::ScreenCenter);
  ui::Form* server = application_.forms().Server1;
  ui::Form* client = application_.forms().Client1;
  Click(launcher_->BitBtn1, [&] { server->Close(); });
  // The first opening switches the placement from centred to designed; otherwise the next Show
  // would move the launcher back to the middle.
  EXPECT_EQ(launcher_->GetPlacement(), ui::Placement::Designed);

  launcher_->MoveTo(31, 47);
  Click(launcher_->BitBtn2, [&] { client->Close(); });
  launcher_->Hide();
  launcher_->Show();  // a designed placement does not centre it again
  EXPECT_EQ(launcher_->Left(), 31);
  EXPECT_EQ(launcher_->Top(), 47);
}

// The frames of a window, the frames within frames included.
std::vector<const ui::GroupBox*> FramesIn(const ui::Control& control) {
  std::vector<const ui::GroupBox*> frames;
  for (const ui::Control* child : control.Controls()) {
    if (const auto* frame = dynamic_cast<const ui::GroupBox*>(child)) frames.push_back(frame);
    // Descends into every child, not only into frames, so a frame inside another kind of container
    // is found as well. An outer frame comes before its inner ones.
    const std::vector<const ui::GroupBox*> inner = FramesIn(*child);
    frames.insert(frames.end(), inner.begin(), inner.end());
  }
  return frames;
}

// Every frame of every window: its caption on the top line at the upper left,
// its controls at their designed places below that line and clear of the
// caption.
TEST(WindowFrames, EveryFrameKeepsItsControlsBelowItsLineAndClearOfItsCaption) {
  ScriptedBoxes boxes;
  Application application;
  application.CreateForms();
  // Counted so that the caption checks cannot pass merely because no frame had a caption.
  int captioned = 0;
  for (ui::Form* window : InOrder(application.forms())) {
    for (const ui::GroupBox* frame : FramesIn(*window)) {
      const std::string where = window->Caption() + " / " + frame->Caption();
      const int line = frame->LineTop();
      const ui::Rect caption = frame->CaptionRect();
      if (!frame->Caption().empty()) {
        ++captioned;
        EXPECT_LE(caption.left, 12) << where;
        EXPECT_LT(caption.top, line) << where;
        // Together with the check above, the caption straddles the line: with the line at 6, a
        // caption covering rows 0 to 11 passes, one ending at row 6 does not.
        EXPECT_GT(caption.Bottom() - 1, line) << where;
      }
      for (const ui::Control* control : frame->Controls()) {
        const ui::Rect place = control->BoundsRect();
        EXPECT_GT(place.top, line + 1) << where << " " << typeid(*control).name();
        EXPECT_FALSE(place.Intersects(caption)) << where;
        // Keeps the two lowest rows of the frame free: at a height of 100 a control's last row may
        // be 97 at most.
        EXPECT_LT(place.Bottom() - 1, frame->Height() - 2) << where;
      }
    }
  }
  EXPECT_EQ(captioned, 2);  // "サーバ" and "ホスト" of the client settings dialog
}

}  // namespace
}  // namespace lumivo::app
