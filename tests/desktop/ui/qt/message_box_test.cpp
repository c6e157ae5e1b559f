// The three boxes as a user meets them, on the real Qt boxes, and the guard
// that turns every escaping error into the error box; the conversions of
// numbers typed into the windows.
#include "core/protocol/integers.h"
#include "desktop/ui/button.h"
#include "desktop/ui/conversion.h"
#include "desktop/ui/form.h"
#include "desktop/ui/guard.h"
#include "desktop/ui/message_box.h"
#include "desktop/ui/qt/form_widget.h"
#include "desktop/ui/qt/message_box.h"
#include "desktop/ui/qt/peer.h"
#include "desktop/ui/qt/pictures.h"
#include "printers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace lumivo::ui {
namespace {

// Runs `act` on the first message box that comes up, from inside its loop.
void WhenBoxShows(std::function<void(QMessageBox&)> act) {
  // The box call that follows blocks in its own event loop, so the watcher has to be armed first;
  // its ticks then arrive inside that loop. If no box ever comes up, the timer keeps polling.
  auto* timer = new QTimer;
  timer->setInterval(5);
  // Timer and `act` are captured by copy because this function has returned before the first tick.
  // What a caller's `act` refers to must live until the box has closed.
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box != nullptr && box->isVisible()) {
        // Stopped before `act` runs, since `act` may process events and another tick would act on
        // the box twice. Deletion is deferred because this code is running inside the timer's own
        // signal.
        timer->stop();
        timer->deleteLater();
        act(*box);
        return;
      }
    }
  });
  timer->start();
}

QStringList ButtonTexts(const QMessageBox& box) {
  QStringList texts;
  for (QAbstractButton* button : box.buttons()) texts << button->text();
  // Button order in a box varies with the platform's style; sorting makes the comparison stable.
  // Latin letters sort before katakana, so OK comes ahead of the Japanese cancel text.
  texts.sort();
  return texts;
}

TEST(RealBoxes, PlainBoxHasTheTitleAndOneOkButton) {
  QString caption;
  QStringList buttons;
  WhenBoxShows([&](QMessageBox& box) {
    caption = box.windowTitle();
    buttons = ButtonTexts(box);
    // Return presses the default button. Unless something closes the box, ShowMessage does not
    // return and the test hangs.
    QTest::keyClick(&box, Qt::Key_Return);
  });
  ShowMessage("設定しました。");
  EXPECT_EQ(caption, QStringLiteral("Lumivo"));
  EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
}

TEST(RealBoxes, ABoxRaisedFromADialogBelongsToItStandsOverItAndCarriesTheIcon) {
  // Filled in while the box is up and checked only after the dialog has closed, so the checks
  // never touch a box that may be gone.
  struct Seen {
    QWidget* parent = nullptr;
    bool modal = false;
    QPoint offCentre;
    QString caption;
    int width = 0;
    QImage icon;
    QStringList buttons;
    int buttonsWithPictures = 0;
  };
  const std::pair<const char*, std::function<void()>> raisers[] = {
      {"plain box", [] { ShowMessage("設定しました。"); }},
      {"error box", [] { ShowErrorBox("'abc' は整数ではありません"); }},
  };
  for (const auto& [name, raise] : raisers) {
    Form dialog("設定", BorderStyle::Dialog);
    QWidget* dialogWidget = qt::WidgetOf(dialog);
    dialog.SetClientSize(288, 167);
    dialog.SetDesignedPlace(340, 185);
    Seen seen;
    // Queued before ShowModal, which blocks; the shot fires once the dialog's loop runs. The init
    // capture gives the lambda a variable of its own, as a structured binding cannot be captured
    // directly before C++20.
    QTimer::singleShot(0, [&, raise = raise] {
      // Three steps in a fixed order: arm the watcher, raise the box, which blocks until the
      // watcher presses Return, then close the dialog so that ShowModal returns.
      WhenBoxShows([&](QMessageBox& box) {
        seen.parent = box.parentWidget();
        seen.modal = box.isModal();
        seen.offCentre = box.frameGeometry().center() - dialogWidget->frameGeometry().center();
        seen.caption = box.windowTitle();
        seen.width = box.width();
        seen.icon = box.windowIcon().pixmap(32, 32).toImage();
        for (QAbstractButton* button : box.buttons()) {
          seen.buttons << button->text();
          seen.buttonsWithPictures += button->icon().isNull() ? 0 : 1;
        }
        QTest::keyClick(&box, Qt::Key_Return);
      });
      raise();  // from inside the dialog's modal showing, as a handler would
      dialog.Close();
    });
    dialog.ShowModal();

    EXPECT_EQ(seen.parent, dialogWidget) << name;
    EXPECT_TRUE(seen.modal) << name;
    // Horizontal and vertical offsets are added: 2 right and 2 up makes 4 and passes, 3 and 2
    // makes 5 and fails.
    EXPECT_LE(seen.offCentre.manhattanLength(), 4) << name;
    EXPECT_EQ(seen.caption, QStringLiteral("Lumivo")) << name;
    EXPECT_GE(seen.width, qt::BoxWidthForCaption(QStringLiteral("Lumivo"))) << name;
    // Icons are compared as pixels, both rendered at 32 x 32, because QIcon has no equality
    // operator.
    EXPECT_EQ(seen.icon, qt::LauncherIcon().pixmap(32, 32).toImage()) << name;
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")}) << name;
    EXPECT_EQ(seen.buttonsWithPictures, 0) << name;
  }
}

TEST(RealBoxes, TextsAreShownAsTheyAreNotAsMarkup) {
  QString shown;
  WhenBoxShows([&](QMessageBox& box) {
    // One value carries both checks: in any format but plain text `shown` stays empty and the
    // comparison below fails. Under Qt's automatic format the <b> tag would be taken for markup.
    shown = box.textFormat() == Qt::PlainText ? box.text() : QString();
    QTest::keyClick(&box, Qt::Key_Return);
  });
  ShowMessage("サーバIPに<b>x</b>を追加しました。");
  EXPECT_EQ(shown, QStringLiteral("サーバIPに<b>x</b>を追加しました。"));
}

TEST(ScriptedBoxesTest, RecordTheWindowABoxBelongsTo) {
  ScriptedBoxes boxes;
  ShowMessage("no window");
  Form dialog("設定", BorderStyle::Dialog);
  // Returns while the dialog is still showing, so the next box is raised with it open.
  dialog.ShowModalWithoutWaiting();
  ShowMessage("from the dialog");
  // Fatal on a wrong count, so the indexing below cannot run past the end.
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[1].owner, &dialog);
}

TEST(RealBoxes, ConfirmationAnswersOkOnlyForOk) {
  struct Case {
    const char* name;
    // Every answer has to close the box, or Confirm would never return.
    std::function<void(QMessageBox&)> answer;
    bool expected;
  };
  const Case cases[] = {
      {"Enter takes the default", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true},
      {"Esc", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
      {"close box", [](QMessageBox& box) { box.close(); }, false},
      {"Cancel button",
       [](QMessageBox& box) {
         for (QAbstractButton* b : box.buttons())
           if (b->text() == QStringLiteral("キャンセル")) b->click();
       },
       false},
  };
  for (const Case& c : cases) {
    QString caption;
    QStringList buttons;
    bool question = false;
    WhenBoxShows([&](QMessageBox& box) {
      caption = box.windowTitle();
      buttons = ButtonTexts(box);
      question = box.icon() == QMessageBox::Question;
      // Last, because it closes the box; the properties are read while it is still showing.
      c.answer(box);
    });
    EXPECT_EQ(Confirm("以上の内容でいいですか？"), c.expected) << c.name;
    EXPECT_EQ(caption, QStringLiteral("確認")) << c.name;
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("キャンセル")})) << c.name;
    EXPECT_TRUE(question) << c.name;
  }
}

TEST(ScriptedBoxesTest, RecordsBoxesAndAnswersFromTheQueue) {
  ScriptedBoxes boxes;
  boxes.AnswerNext(false);
  EXPECT_FALSE(Confirm("a"));
  EXPECT_TRUE(Confirm("b"));  // queue empty: OK
  ShowErrorBox("c");
  ASSERT_EQ(boxes.Shown().size(), 3u);
  EXPECT_EQ(boxes.Shown()[0].caption, "確認");
  EXPECT_EQ(boxes.Shown()[2].kind, BoxKind::Error);
  EXPECT_EQ(boxes.Shown()[2].caption, "Lumivo");
}

TEST(GuardedHandler, EveryEscapingErrorReachesTheErrorBoxAndTheProgramGoesOn) {
  struct Case {
    std::function<void()> handler;
    std::string shown;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("Could not bind socket."); }, "Could not bind socket."},
      {[] { StrToInt("abc"); }, "'abc' は整数ではありません"},
      {[] { throw 42; }, ""},  // not an error type of ours: the empty message
  };
  for (const Case& c : cases) {
    // New for each case, so the count of one below covers this click alone.
    ScriptedBoxes boxes;
    Form window("w", BorderStyle::Dialog);
    auto* button = new Button(window, "b", 0, 0, 75, 25);
    bool after = false;
    button->OnClick = c.handler;
    // A second listener on the same signal: it shows that the click is still delivered although
    // the handler throws.
    QObject::connect(qt::As<QPushButton>(*button), &QPushButton::clicked, [&after] { after = true; });
    button->Click();  // would terminate if anything crossed the event loop
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes.Shown()[0].text, c.shown);
    EXPECT_TRUE(after);
  }
}

TEST(StrToIntConversion, WholeNumbersOnly) {
  EXPECT_EQ(StrToInt("1940"), 1940);
  EXPECT_EQ(StrToInt("  -7"), -7);
  EXPECT_EQ(StrToInt("70000"), 70000);
  // 2147483648 is one more than the largest 32-bit int. Leading blanks pass, as in "  -7" above,
  // but a blank between digits does not, nor do full-width digits.
  for (const std::string bad : {"", "abc", "19 40", "12x", "2147483648", "１９４０"}) {
    // Caught by hand rather than with EXPECT_THROW because the message is checked too; it quotes
    // the input, so the empty text gives ''.
    try {
      StrToInt(bad);
      ADD_FAILURE() << bad;
    } catch (const protocol::ConversionError& error) {
      EXPECT_EQ(std::string(error.what()), "'" + bad + "' は整数ではありません");
    }
  }
}

// What the settings boxes take as a port, and what they say of the rest.
TEST(PortFromText, PlainDecimalOneTo65535ElseTheReason) {
  const std::string range = std::string("はポート番号に使えません。1 から 65535 までの数字だけで入力してください。");
  struct Case {
    const char* text;
    std::variant<std::uint16_t, std::string> expected;
  };
  // Two reasons are told apart: text that is no whole number, and a number that is no port. Signs
  // and a leading blank fall under the second, and so does 99999999999, although it is too large
  // for an int.
  const Case cases[] = {
      {"1", std::uint16_t{1}},
      {"1940", std::uint16_t{1940}},
      {"65535", std::uint16_t{65535}},
      {"abc", std::string("'abc' は整数ではありません")},
      {"12x", std::string("'12x' は整数ではありません")},
      {"0x50", std::string("'0x50' は整数ではありません")},
      {"１９４０", std::string("'１９４０' は整数ではありません")},
      {"0", std::string("'0' ") + range},
      {"65536", std::string("'65536' ") + range},
      {"70000", std::string("'70000' ") + range},
      {"99999999999", std::string("'99999999999' ") + range},
      {"-80", std::string("'-80' ") + range},
      {"+80", std::string("'+80' ") + range},
      {" 80", std::string("' 80' ") + range},
  };
  for (const Case& c : cases) {
    const std::variant<protocol::Port, std::string> port = PortFromText(c.text);
    // Reduces the port to its plain number so both sides have the same type: "1940" becomes the
    // number 1940, while "0" keeps its reason text.
    const std::variant<std::uint16_t, std::string> got =
        port.index() == 0 ? decltype(got)(std::get<protocol::Port>(port).Number()) : decltype(got)(std::get<1>(port));
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace lumivo::ui
