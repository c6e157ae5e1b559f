// Every window by keyboard alone, on real widgets: where the focus is when it
// opens, where Tab takes it, what Esc and Enter do, and logs that take no
// typing.
#include "app/application.h"
#include "app/launcher.h"
#include "client/client_save_picker.h"
#include "client/client_settings_dialog.h"
#include "client/client_window.h"
#include "platform/ui/file_controls.h"
#include "platform/ui/message_box.h"
#include "server/server_folder_picker.h"
#include "server/server_settings_dialog.h"
#include "server/server_window.h"
#include "support/scratch_folder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  }

  const Forms& F() const { return application_.forms(); }

  // Shows `window` as the active one, as a user opening it meets it.
  void Open(ui::Form* window) {
    // The offscreen platform keeps a hidden window as the focused one, where
    // a window system moves the focus on; another window takes it here.
    if (window->windowHandle() != nullptr && QGuiApplication::focusWindow() == window->windowHandle()) {
      elsewhere_.show();
      elsewhere_.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere_));
      elsewhere_.hide();
    }
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The focus arrives with the activation's events.
    EXPECT_TRUE(QTest::qWaitFor(
        [window] { return QApplication::focusWidget() != nullptr && QApplication::focusWidget()->window() == window; },
        2000));
  }

  // The control with the focus; an editable box's field stands for the box.
  static QWidget* Focus() {
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && qobject_cast<QComboBox*>(focus->parentWidget()) != nullptr) focus = focus->parentWidget();
    return focus;
  }

  static void Key(int key) { QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key)); }

  QWidget elsewhere_;
  lumivo::testing::ScratchWorkingDirectory scratch_;
  ScriptedBoxes boxes_;
  Application application_;
};

struct WindowOrder {
  const char* name;
  ui::Form* window;
  std::vector<QWidget*> order;  // Tab from the first, in the order met; the first has the focus at opening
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
    std::vector<QWidget*> met;
    for (std::size_t i = 0; i <= w.order.size(); ++i) {
      met.push_back(Focus());
      Key(Qt::Key_Tab);
    }
    std::vector<QWidget*> expected = w.order;
    expected.push_back(w.order.front());
    EXPECT_EQ(met, expected);

    // Closed with the focus elsewhere, then opened again.
    w.order.back()->setFocus();
    w.window->hide();
    Open(w.window);
    EXPECT_EQ(Focus(), w.order.front());
    w.window->hide();
  }
}

// Esc does what the close or cancel button does: the client settings dialog's
// "閉じる" also empties its address box; the pickers change nothing, as their
// close box. A modal showing ends with it.
TEST_F(KeyboardTest, EscClosesTheDialogsAndPickersAsTheirCloseButtonDoes) {
  const Forms& f = F();
  f.Clsetf->Edit1->setText(QStringLiteral("10.0.0.9"));
  f.Clsetf->Edit2->setText(QStringLiteral("2000"));
  f.Sersetf->Edit2->setText(QStringLiteral("2000"));
  f.Client1->Edit1->setText(QStringLiteral("/saved/"));
  const QString permitted = f.Sersetf->Edit1->text();
  for (ui::Form* window : std::vector<ui::Form*>{f.Clsetf, f.Sersetf, f.Clsavef, f.Sersavef}) {
    SCOPED_TRACE(window->Caption().toStdString());
    bool escaped = false;
    QTimer::singleShot(0, [&] {
      EXPECT_TRUE(QTest::qWaitForWindowActive(window));
      Key(Qt::Key_Escape);
      escaped = true;
    });
    window->ShowModal();  // returns once Esc has closed it
    EXPECT_TRUE(escaped);
    EXPECT_FALSE(window->isVisible());
  }
  EXPECT_EQ(f.Clsetf->Edit1->text(), QString());
  EXPECT_EQ(f.Clsetf->Edit2->text(), QStringLiteral("2000"));
  EXPECT_EQ(f.Sersetf->Edit1->text(), permitted);
  EXPECT_EQ(f.Sersetf->Edit2->text(), QStringLiteral("2000"));
  EXPECT_EQ(f.Client1->Edit1->text(), QStringLiteral("/saved/"));
  EXPECT_TRUE(boxes_.Shown().empty());

  // The role windows are no dialogs: Esc leaves them open.
  for (ui::Form* window : std::vector<ui::Form*>{f.Client1, f.Server1, f.Form1}) {
    Open(window);
    Key(Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    window->hide();
  }
}

// Enter presses the button with the focus; elsewhere in the client window it
// presses the start button, which no other window has a counterpart of.
TEST_F(KeyboardTest, EnterPressesTheFocusedButtonElseTheClientWindowsStartButton) {
  const Forms& f = F();
  const QString noHost =
      QStringLiteral("サーバIPが指定されていません。\nリストから選ぶか、サーバIPの欄に入力してください。");
  struct Case {
    const char* name;
    ui::Form* window;
    QWidget* focus;
    std::vector<QString> boxes;  // what the press showed
  };
  f.Client1->ComboBox1->setEditText(QString());  // the start button then only says so
  const std::vector<Case> cases = {
      {"file name box", f.Client1, f.Client1->Edit2, {noHost}},
      {"address box", f.Client1, f.Client1->ComboBox1, {noHost}},
      {"check box", f.Client1, f.Client1->CheckBox1, {noHost}},
      {"start button", f.Client1, f.Client1->BitBtn1, {noHost}},
      {"add button", f.Clsetf, f.Clsetf->BitBtn2, {QStringLiteral("サーバIPが入力されていません。")}},
      {"apply button", f.Clsetf, f.Clsetf->BitBtn6, {QStringLiteral("接続ポートを入力してください。")}},
      {"port box of the client settings", f.Clsetf, f.Clsetf->Edit2, {}},
      {"port box of the server settings", f.Sersetf, f.Sersetf->Edit2, {}},
  };
  f.Clsetf->Edit2->clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.window);
    c.focus->setFocus();
    boxes_.Clear();
    Key(Qt::Key_Return);
    EXPECT_EQ(boxes_.Texts(), c.boxes);
    EXPECT_TRUE(c.window->isVisible());
    c.window->hide();
  }

  // The focused "参照" opens the picker.
  Open(f.Client1);
  f.Client1->BitBtn2->setFocus();
  bool pickerShown = false;
  QTimer::singleShot(0, [&] {
    pickerShown = f.Clsavef->isVisible();
    f.Clsavef->close();
  });
  Key(Qt::Key_Enter);
  EXPECT_TRUE(pickerShown);
}

// The logs are written by the program only: keys select, nothing is typed,
// and Tab leaves for the next control instead of going in as a character.
TEST_F(KeyboardTest, LogsTakeNoTypingAndTabMovesOn) {
  const Forms& f = F();
  struct Case {
    ui::Form* window;
    QPlainTextEdit* log;
    QWidget* next;
  };
  for (const Case& c :
       {Case{f.Client1, f.Client1->Memo1, f.Client1->Edit1}, Case{f.Server1, f.Server1->Memo1, f.Server1->BitBtn1}}) {
    SCOPED_TRACE(c.window->Caption().toStdString());
    Open(c.window);
    const QString before = c.log->toPlainText();
    c.log->setFocus();
    QTest::keyClicks(c.log, QStringLiteral("typed"));
    for (const Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Space}) QTest::keyClick(c.log, key);
    EXPECT_EQ(c.log->toPlainText(), before);
    Key(Qt::Key_Tab);
    EXPECT_EQ(Focus(), c.next);
    EXPECT_EQ(c.log->toPlainText(), before);
    c.window->hide();
  }
}

}  // namespace
}  // namespace lumivo::app
