// The server settings dialog and its folder picker, through their controls:
// the apply checks in order, the port taking effect at the next start, the
// permitted folder following every change of its box, and the picker.
#include "server/server_folder_picker.h"
#include "server/server_settings_dialog.h"
#include "server/server_window.h"

#include "platform/net/tcp_server.h"
#include "platform/ui/file_controls.h"
#include "server_gui_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace lumivo::server {
namespace {

using testing::FreePort;
using testing::QtPath;
using testing::TestClient;
using ui::BoxKind;

// Each test drives the real dialog, window and picker of one application; message boxes go to
// boxes_, which records them and gives the answers.
class ServerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.CreateForms();
    window_ = application_.forms().Server1;
    dialog_ = application_.forms().Sersetf;
    picker_ = application_.forms().Sersavef;
    window_->SetBindingAddress("127.0.0.1");
    dialog_->show();
  }

  void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  std::string Permitted() { return window_->PermittedFolderView().Get(); }

  // Members are destroyed in reverse order, so the application goes before the boxes and the
  // scratch folder it used.
  testing::ScratchFolder scratch_;
  testing::WorkingDirectoryGuard workingDirectory_;
  ui::ScriptedBoxes boxes_;
  app::Application application_;
  TServer1* window_ = nullptr;
  TSersetf* dialog_ = nullptr;
  TSersavef* picker_ = nullptr;
};

// A row's boxes list proves the order of the checks: with both fields empty just the folder
// message appears, and with a refused port the question is missing.
TEST_F(ServerSettingsTest, ApplyChecksInOrderAndStopsAtTheFirstThatFails) {
  const QString question =
      QStringLiteral("受信許可フォルダ：/srv/share/　\n通信ポート：%1\n\n以上の内容でいいですか？");
  const QString range = QStringLiteral("はポート番号に使えません。1 から 65535 までの数字だけで入力してください。");
  struct Case {
    const char* folder;
    const char* port;
    bool answer;  // to the confirmation, when asked
    std::vector<std::pair<BoxKind, QString>> boxes;
    std::int32_t portAfter;
  };
  const Case cases[] = {
      {"", "", true, {{BoxKind::Message, QStringLiteral("保存したいディレクトリを選択したください")}}, 1940},
      {"", "2000", true, {{BoxKind::Message, QStringLiteral("保存したいディレクトリを選択したください")}}, 1940},
      {"/srv/share/", "", true, {{BoxKind::Message, QStringLiteral("ポートを設定してください")}}, 1940},
      {"e:",
       "2000",
       true,
       {{BoxKind::Message, QStringLiteral("ディレクトリの欄で最後に半角で/を付け加えてください。")}},
       1940},
      // "\" is an ordinary character on this system.
      {"e:\\",
       "2000",
       true,
       {{BoxKind::Message, QStringLiteral("ディレクトリの欄で最後に半角で/を付け加えてください。")}},
       1940},
      {"/srv/share/", "2000", false, {{BoxKind::Confirmation, question.arg("2000")}}, 1940},
      // A port that listening could not use is refused before the question.
      {"/srv/share/", "abc", true, {{BoxKind::Message, QStringLiteral("'abc' は整数ではありません")}}, 1940},
      {"/srv/share/", "70000", true, {{BoxKind::Message, QStringLiteral("'70000' ") + range}}, 1940},
      {"/srv/share/", "0", true, {{BoxKind::Message, QStringLiteral("'0' ") + range}}, 1940},
      {"/srv/share/",
       "2000",
       true,
       {{BoxKind::Confirmation, question.arg("2000")}, {BoxKind::Message, QStringLiteral("設定しました。")}},
       2000},
  };
  for (const Case& c : cases) {
    // Back to 1940 before each row, so portAfter shows whether this row's click applied its port.
    window_->SetBindingPort(1940);
    dialog_->Edit1->setText(QString::fromUtf8(c.folder));
    dialog_->Edit2->setText(QString::fromUtf8(c.port));
    boxes_.Clear();
    if (!c.answer) boxes_.AnswerNext(false);  // OK otherwise
    Click(dialog_->BitBtn5);
    std::vector<std::pair<BoxKind, QString>> shown;
    // Comparing kind, text and order also catches a box too many.
    for (const ui::ShownBox& box : boxes_.Shown()) shown.emplace_back(box.kind, box.text);
    EXPECT_EQ(shown, c.boxes) << c.folder << " / " << c.port;
    EXPECT_EQ(window_->BindingPort(), c.portAfter) << c.folder << " / " << c.port;
    // Whatever the checks say, the box's text is the permitted folder.
    EXPECT_EQ(Permitted(), c.folder);
    // The dialog stays open even after a successful apply.
    EXPECT_TRUE(dialog_->isVisible());
  }
}

TEST_F(ServerSettingsTest, TheAppliedPortIsUsedFromTheNextStartOfListening) {
  // Both ports are picked while both are held, so they differ; equal ports would make the checks
  // below prove nothing.
  const auto [first, second] = testing::TwoFreePorts();
  window_->SetBindingPort(first);
  Click(window_->BitBtn1);
  ASSERT_TRUE(window_->IdTCPServer1().IsListening());

  dialog_->Edit1->setText(QStringLiteral("/srv/share/"));
  dialog_->Edit2->setText(QString::number(second));
  Click(dialog_->BitBtn5);
  EXPECT_EQ(boxes_.Texts().back(), QStringLiteral("設定しました。"));
  EXPECT_EQ(window_->IdTCPServer1().Port(), first);  // the open socket stays
  // The connection has to go through: the constructor is expected to throw std::system_error where
  // nobody listens, as on the old port after the restart.
  EXPECT_NO_THROW(TestClient{first});

  Click(window_->BitBtn2);
  // Stopping and starting again is what moves the server to the applied port.
  Click(window_->BitBtn1);
  EXPECT_EQ(window_->IdTCPServer1().Port(), second);
  EXPECT_NO_THROW(TestClient{second});
  EXPECT_THROW(TestClient{first}, std::system_error);
  Click(window_->BitBtn2);
}

TEST_F(ServerSettingsTest, ThePermittedFolderFollowsEveryChangeOfItsBox) {
  EXPECT_EQ(dialog_->Edit1->text(), QStringLiteral("e:\\"));
  EXPECT_EQ(Permitted(), "e:\\");
  EXPECT_EQ(dialog_->Edit2->text(), QStringLiteral("1940"));

  dialog_->Edit1->clear();
  dialog_->Edit1->setFocus();
  QTest::keyClicks(dialog_->Edit1, QStringLiteral("/srv"));
  EXPECT_EQ(Permitted(), "/srv");
  QTest::keyClick(dialog_->Edit1, Qt::Key_Slash);
  // insert() sends no key events, so this passes only if the folder follows the text itself.
  dialog_->Edit1->insert(QStringLiteral("共有"));  // as an input method types
  EXPECT_EQ(Permitted(), "/srv/共有");
  // One Backspace removes one character, here three UTF-8 bytes, and the permitted folder must
  // lose exactly those.
  QTest::keyClick(dialog_->Edit1, Qt::Key_Backspace);
  EXPECT_EQ(Permitted(), "/srv/共");

  // Clear empties both boxes: from now on every request is refused.
  Click(dialog_->BitBtn2);
  EXPECT_EQ(dialog_->Edit1->text(), QString());
  EXPECT_EQ(dialog_->Edit2->text(), QString());
  EXPECT_EQ(Permitted(), "");
  EXPECT_TRUE(boxes_.Shown().empty());

  Click(dialog_->BitBtn3);  // "閉じる"
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(ServerSettingsTest, PickerOkTakesTheOpenFolderWithOneTrailingSeparator) {
  // Making share/sub also provides share, which the second case opens.
  const QString share = QtPath(scratch_.Make("share/sub"));
  struct Case {
    QString open;
    QString expected;
  };
  // The root already ends in a separator and must not become "//"; the other folders gain one, so
  // "/share" becomes "/share/".
  for (const Case& c :
       {Case{QStringLiteral("/"), QStringLiteral("/")},
        Case{QtPath(scratch_.Path()) + QStringLiteral("/share"), QtPath(scratch_.Path()) + QStringLiteral("/share/")},
        Case{share, share + QLatin1Char('/')}}) {
    // Browse opens the picker modally; the user opens a folder and presses OK.
    bool modal = false;
    // Queued before the click because Click returns only when the modal picker has closed; the
    // timer fires inside the picker's own event loop. The captured locals are still alive then.
    QTimer::singleShot(0, [&] {
      modal = picker_->IsShownModally();
      picker_->DirectoryListBox1->OpenDirectory(c.open);
      QTest::mouseClick(picker_->BitBtn1, Qt::LeftButton);
    });
    Click(dialog_->BitBtn4);
    EXPECT_TRUE(modal);
    EXPECT_FALSE(picker_->isVisible());
    EXPECT_EQ(dialog_->Edit1->text(), c.expected);
    EXPECT_EQ(QString::fromStdString(Permitted()), c.expected);
    // The working directory followed the picker.
    EXPECT_EQ(QDir::currentPath(), c.open);
  }

  // Closing the picker with its close box changes nothing in the dialog.
  QTimer::singleShot(0, [&] {
    picker_->DirectoryListBox1->OpenDirectory(QStringLiteral("/"));
    picker_->close();
  });
  Click(dialog_->BitBtn4);
  // The text is still that of the last case, although the picker had moved to the root.
  EXPECT_EQ(dialog_->Edit1->text(), share + QLatin1Char('/'));
  EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(ServerSettingsTest, AfterThePickerOpensAFolderTheScratchFileOfAnEncryptedRequestGoesThere) {
  const QString share = QtPath(scratch_.Make("share"));
  const QString work = QtPath(scratch_.Make("work"));
  std::ofstream(share.toStdString() + "/a.txt", std::ios::binary) << "abc";
  // Opening a folder changes the working directory at once and closing the picker does not undo
  // it, so work is where the scratch file must land.
  QTimer::singleShot(0, [&] {
    picker_->DirectoryListBox1->OpenDirectory(work);
    picker_->close();  // the folder is opened, though not taken
  });
  Click(dialog_->BitBtn4);
  // Set after the picker closes; the text change makes share the permitted folder while the
  // working directory stays at work.
  dialog_->Edit1->setText(share + QLatin1Char('/'));

  window_->SetBindingPort(FreePort());
  Click(window_->BitBtn1);
  {
    TestClient client(window_->IdTCPServer1().Port());
    const std::string folder = share.toStdString() + "/";
    // The lines are permitted folder, 1 for an encrypted reply, file, exponent and modulus. They
    // end in LF alone here, without CR.
    client.Send(folder + "\n1\n" + folder + "a.txt\n13\n571301\n");
    // Reading to the close makes sure the request has been handled before the stop.
    EXPECT_FALSE(client.ReadUntilClose().bytes.empty());
  }
  Click(window_->BitBtn2);
  EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/angou.datafile")));
  EXPECT_FALSE(QFileInfo::exists(share + QStringLiteral("/angou.datafile")));
}

}  // namespace
}  // namespace lumivo::server
