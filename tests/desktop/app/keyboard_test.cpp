// Every window by keyboard alone, on real widgets: where the focus is when it
// opens, where Tab takes it, what Esc and Enter do, and logs that take no
// typing.
#include "desktop/app/application.h"
#include "desktop/app/launcher.h"
#include "desktop/client/client_save_picker.h"
#include "desktop/client/client_settings_dialog.h"
#include "desktop/client/client_window.h"
#include "desktop/server/server_folder_picker.h"
#include "desktop/server/server_settings_dialog.h"
#include "desktop/server/server_window.h"
#include "desktop/ui/event_loop.h"
#include "desktop/ui/file_controls.h"
#include "desktop/ui/input_simulation.h"
#include "desktop/ui/message_box.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumivo::app {
namespace {

using ui::ScriptedBoxes;

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { application_.CreateForms(); }
  void TearDown() override {
    for (ui::Form* window : ui::AllForms()) window->Hide();
  }

  const Forms& F() const { return application_.forms(); }

  // Shows `window` as the active one, as a user opening it meets it.
  void Open(ui::Form* window) { ASSERT_TRUE(ui::OpenAndActivate(*window)); }

  // The control with the focus; an editable box's field stands for the box.
  static ui::Control* Focus() { return ui::FocusedControl(); }

  static void Key(ui::Key key) { ui::PressKey(key); }

  lumivo::testing::ScratchWorkingDirectory scratch_;
  ScriptedBoxes boxes_;
  Application application_;
};

struct WindowOrder {
  const char* name;
  ui::Form* window;
  std::vector<ui::Control*> order;  // Tab from the first, in the order met; the first has the focus at opening
};

std::vector<WindowOrder> Orders(const Forms& f) {
  return {
      {"launcher", f.Form1, {f.Form1->BitBtn1, f.Form1->BitBtn2}},
      {"client window",
       f.Client1,
       {f.Client1->Edit1, f.Client1->BitBtn2, f.Client1->Edit2, f.Client1->ComboBox1, f.Client1->Edit4,
        f.Client1->CheckBox1, f.Client1->BitBtn1, f.Client1->Memo1}},
      // This dialog has a designed tab order of its own, kept as designed.
      {"client settings",
       f.Clsetf,
       {f.Clsetf->Edit1, f.Clsetf->BitBtn2, f.Clsetf->BitBtn3, f.Clsetf->Edit2, f.Clsetf->BitBtn4, f.Clsetf->BitBtn5,
        f.Clsetf->BitBtn6}},
      {"save picker", f.Clsavef, {f.Clsavef->DriveComboBox1, f.Clsavef->BitBtn1, f.Clsavef->DirectoryListBox1}},
      // The stop button is off while nothing listens.
      {"server window", f.Server1, {f.Server1->BitBtn1, f.Server1->Memo1}},
      {"server settings",
       f.Sersetf,
       {f.Sersetf->Edit1, f.Sersetf->BitBtn4, f.Sersetf->Edit2, f.Sersetf->BitBtn5, f.Sersetf->BitBtn2,
        f.Sersetf->BitBtn3}},
      {"folder picker", f.Sersavef, {f.Sersavef->DriveComboBox1, f.Sersavef->BitBtn1, f.Sersavef->DirectoryListBox1}},
  };
}

// Each window opens with the focus on its first control, also after the user
// left it elsewhere, and Tab walks its controls in the order they stand (the
// client settings dialog: in its designed order), from the last back to the first.
TEST_F(KeyboardTest, EachWindowOpensOnItsFirstControlAndTabFollowsTheVisualOrder) {
  for (const WindowOrder& w : Orders(F())) {
    SCOPED_TRACE(w.name);
    Open(w.window);
    EXPECT_EQ(Focus(), w.order.front());
    std::vector<ui::Control*> met;
    for (std::size_t i = 0; i <= w.order.size(); ++i) {
      met.push_back(Focus());
      Key(ui::Key::Tab);
    }
    std::vector<ui::Control*> expected = w.order;
    expected.push_back(w.order.front());
    EXPECT_EQ(met, expected);

    // Closed with the focus elsewhere, then opened again.
    w.order.back()->SetFocus();
    w.window->Hide();
    Open(w.window);
    EXPECT_EQ(Focus(), w.order.front());
    w.window->Hide();
  }
}

// Esc does what the close or cancel button does: the client settings dialog's
// "閉じる" also empties its address box; the pickers change nothing, as their
// close box. A modal showing ends with it.
TEST_F(KeyboardTest, EscClosesTheDialogsAndPickersAsTheirCloseButtonDoes) {
  const Forms& f = F();
  f.Clsetf->Edit1->SetText(std::string("10.0.0.9"));
  f.Clsetf->Edit2->SetText(std::string("2000"));
  f.Sersetf->Edit2->SetText(std::string("2000"));
  f.Client1->Edit1->SetText(std::string("/saved/"));
  const std::string permitted = f.Sersetf->Edit1->Text();
  for (ui::Form* window : std::vector<ui::Form*>{f.Clsetf, f.Sersetf, f.Clsavef, f.Sersavef}) {
    SCOPED_TRACE(window->Caption());
    bool escaped = false;
    ui::PostToUiThread([&] {
      EXPECT_TRUE(ui::WaitUntilActive(*window));
      Key(ui::Key::Escape);
      escaped = true;
    });
    window->ShowModal();  // returns once Esc has closed it
    EXPECT_TRUE(escaped);
    EXPECT_FALSE(window->Visible());
  }
  EXPECT_EQ(f.Clsetf->Edit1->Text(), std::string());
  EXPECT_EQ(f.Clsetf->Edit2->Text(), std::string("2000"));
  EXPECT_EQ(f.Sersetf->Edit1->Text(), permitted);
  EXPECT_EQ(f.Sersetf->Edit2->Text(), std::string("2000"));
  EXPECT_EQ(f.Client1->Edit1->Text(), std::string("/saved/"));
  EXPECT_TRUE(boxes_.Shown().empty());

  // The role windows are no dialogs: Esc leaves them open.
  for (ui::Form* window : std::vector<ui::Form*>{f.Client1, f.Server1, f.Form1}) {
    Open(window);
    Key(ui::Key::Escape);
    EXPECT_TRUE(window->Visible());
    window->Hide();
  }
}

// Enter presses the button with the focus; elsewhere in the client window it
// presses the start button, which no other window has a counterpart of.
TEST_F(KeyboardTest, EnterPressesTheFocusedButtonElseTheClientWindowsStartButton) {
  const Forms& f = F();
  const std::string noHost =
      std::string("サーバIPが指定されていません。\nリストから選ぶか、サーバIPの欄に入力してください。");
  struct Case {
    const char* name;
    ui::Form* window;
    ui::Control* focus;
    std::vector<std::string> boxes;  // what the press showed
  };
  f.Client1->ComboBox1->SetText(std::string());  // the start button then only says so
  const std::vector<Case> cases = {
      {"file name box", f.Client1, f.Client1->Edit2, {noHost}},
      {"address box", f.Client1, f.Client1->ComboBox1, {noHost}},
      {"check box", f.Client1, f.Client1->CheckBox1, {noHost}},
      {"start button", f.Client1, f.Client1->BitBtn1, {noHost}},
      {"add button", f.Clsetf, f.Clsetf->BitBtn2, {std::string("サーバIPが入力されていません。")}},
      {"apply button", f.Clsetf, f.Clsetf->BitBtn6, {std::string("接続ポートを入力してください。")}},
      {"port box of the client settings", f.Clsetf, f.Clsetf->Edit2, {}},
      {"port box of the server settings", f.Sersetf, f.Sersetf->Edit2, {}},
  };
  f.Clsetf->Edit2->Clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.window);
    c.focus->SetFocus();
    boxes_.Clear();
    Key(ui::Key::Return);
    EXPECT_EQ(boxes_.Texts(), c.boxes);
    EXPECT_TRUE(c.window->Visible());
    c.window->Hide();
  }

  // The focused "参照" opens the picker.
  Open(f.Client1);
  f.Client1->BitBtn2->SetFocus();
  bool pickerShown = false;
  ui::PostToUiThread([&] {
    pickerShown = f.Clsavef->Visible();
    f.Clsavef->Close();
  });
  Key(ui::Key::Enter);
  EXPECT_TRUE(pickerShown);
}

// The logs are written by the program only: keys select, nothing is typed,
// and Tab leaves for the next control instead of going in as a character.
TEST_F(KeyboardTest, LogsTakeNoTypingAndTabMovesOn) {
  const Forms& f = F();
  struct Case {
    ui::Form* window;
    ui::Memo* log;
    ui::Control* next;
  };
  for (const Case& c :
       {Case{f.Client1, f.Client1->Memo1, f.Client1->Edit1}, Case{f.Server1, f.Server1->Memo1, f.Server1->BitBtn1}}) {
    SCOPED_TRACE(c.window->Caption());
    Open(c.window);
    const std::string before = c.log->Text();
    c.log->SetFocus();
    ui::TypeText(*c.log, "typed");
    for (const ui::Key key : {ui::Key::Backspace, ui::Key::Delete, ui::Key::Space}) ui::PressKey(*c.log, key);
    EXPECT_EQ(c.log->Text(), before);
    Key(ui::Key::Tab);
    EXPECT_EQ(Focus(), c.next);
    EXPECT_EQ(c.log->Text(), before);
    c.window->Hide();
  }
}

}  // namespace
}  // namespace lumivo::app
