// The server settings dialog and its folder picker, through their controls:
// the apply checks in order, the port taking effect at the next start, the
// permitted folder following every change of its box, and the picker.
#include "desktop/server/server_folder_picker.h"
#include "desktop/server/server_settings_dialog.h"
#include "desktop/server/server_window.h"

#include "core/platform/fs/working_directory.h"
#include "core/platform/net/tcp_server.h"
#include "desktop/ui/file_controls.h"
#include "desktop/ui/input_simulation.h"
#include "server_gui_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumivo::server {
namespace {

using testing::FreePort;
using testing::TestClient;
using testing::UiPath;
using ui::BoxKind;

class ServerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.CreateForms();
    window_ = application_.forms().Server1;
    dialog_ = application_.forms().Sersetf;
    picker_ = application_.forms().Sersavef;
    window_->SetBindingAddress("127.0.0.1");
    dialog_->Show();
  }

  void Click(ui::Control* button) { ui::ClickWithMouse(*button); }

  std::string Permitted() { return window_->PermittedFolderView().Get(); }

  testing::ScratchFolder scratch_;
  testing::WorkingDirectoryGuard workingDirectory_;
  ui::ScriptedBoxes boxes_;
  app::Application application_;
  TServer1* window_ = nullptr;
  TSersetf* dialog_ = nullptr;
  TSersavef* picker_ = nullptr;
};

// A permitted folder as users of this system write one, and the separator of
// the other system, which is an ordinary character here.
#ifdef _WIN32
const char* const kShare = "e:\\share\\";
const char* const kForeignEnd = "e:/";
const std::string kAddSeparator = std::string("ディレクトリの欄で最後に半角で￥を付け加えてください。");
#else
const char* const kShare = "/srv/share/";
const char* const kForeignEnd = "e:\\";
const std::string kAddSeparator = std::string("ディレクトリの欄で最後に半角で/を付け加えてください。");
#endif

TEST_F(ServerSettingsTest, ApplyChecksInOrderAndStopsAtTheFirstThatFails) {
  const std::string question =
      std::string("受信許可フォルダ：") + kShare + "　\n通信ポート：2000\n\n以上の内容でいいですか？";
  const std::string range = std::string("はポート番号に使えません。1 から 65535 までの数字だけで入力してください。");
  struct Case {
    const char* folder;
    const char* port;
    bool answer;  // to the confirmation, when asked
    std::vector<std::pair<BoxKind, std::string>> boxes;
    std::int32_t portAfter;
  };
  const Case cases[] = {
      {"", "", true, {{BoxKind::Message, std::string("保存したいディレクトリを選択したください")}}, 1940},
      {"", "2000", true, {{BoxKind::Message, std::string("保存したいディレクトリを選択したください")}}, 1940},
      {kShare, "", true, {{BoxKind::Message, std::string("ポートを設定してください")}}, 1940},
      {"e:", "2000", true, {{BoxKind::Message, kAddSeparator}}, 1940},
      {kForeignEnd, "2000", true, {{BoxKind::Message, kAddSeparator}}, 1940},
      {kShare, "2000", false, {{BoxKind::Confirmation, question}}, 1940},
      // A port that listening could not use is refused before the question.
      {kShare, "abc", true, {{BoxKind::Message, std::string("'abc' は整数ではありません")}}, 1940},
      {kShare, "70000", true, {{BoxKind::Message, std::string("'70000' ") + range}}, 1940},
      {kShare, "0", true, {{BoxKind::Message, std::string("'0' ") + range}}, 1940},
      {kShare,
       "2000",
       true,
       {{BoxKind::Confirmation, question}, {BoxKind::Message, std::string("設定しました。")}},
       2000},
  };
  for (const Case& c : cases) {
    window_->SetBindingPort(protocol::Port::Default());
    dialog_->Edit1->SetText(std::string(c.folder));
    dialog_->Edit2->SetText(std::string(c.port));
    boxes_.Clear();
    if (!c.answer) boxes_.AnswerNext(false);  // OK otherwise
    Click(dialog_->BitBtn5);
    std::vector<std::pair<BoxKind, std::string>> shown;
    for (const ui::ShownBox& box : boxes_.Shown()) shown.emplace_back(box.kind, box.text);
    EXPECT_EQ(shown, c.boxes) << c.folder << " / " << c.port;
    EXPECT_EQ(window_->BindingPort().Number(), c.portAfter) << c.folder << " / " << c.port;
    // Whatever the checks say, the box's text is the permitted folder.
    EXPECT_EQ(Permitted(), c.folder);
    EXPECT_TRUE(dialog_->Visible());
  }
}

TEST_F(ServerSettingsTest, TheAppliedPortIsUsedFromTheNextStartOfListening) {
  const auto [first, second] = testing::TwoFreePorts();
  window_->Show();
  window_->SetBindingPort(protocol::Port::FromSocket(first));
  Click(window_->BitBtn1);
  ASSERT_TRUE(window_->IdTCPServer1().IsListening());

  dialog_->Edit1->SetText(std::string(kShare));
  dialog_->Edit2->SetText(std::to_string(second));
  Click(dialog_->BitBtn5);
  EXPECT_EQ(boxes_.Texts().back(), std::string("設定しました。"));
  EXPECT_EQ(window_->IdTCPServer1().Port(), first);  // the open socket stays
  EXPECT_NO_THROW(TestClient{first});

  Click(window_->BitBtn2);
  Click(window_->BitBtn1);
  EXPECT_EQ(window_->IdTCPServer1().Port(), second);
  EXPECT_NO_THROW(TestClient{second});
  EXPECT_THROW(TestClient{first}, std::system_error);
  Click(window_->BitBtn2);
}

TEST_F(ServerSettingsTest, ThePermittedFolderFollowsEveryChangeOfItsBox) {
  EXPECT_EQ(dialog_->Edit1->Text(), std::string("e:\\"));
  EXPECT_EQ(Permitted(), "e:\\");
  EXPECT_EQ(dialog_->Edit2->Text(), std::string("1940"));

  dialog_->Edit1->Clear();
  ui::TypeText(*dialog_->Edit1, "/srv");
  EXPECT_EQ(Permitted(), "/srv");
  ui::TypeText(*dialog_->Edit1, "/共有");  // the last two as an input method types them
  EXPECT_EQ(Permitted(), "/srv/共有");
  ui::PressKey(*dialog_->Edit1, ui::Key::Backspace);
  EXPECT_EQ(Permitted(), "/srv/共");

  // Clear empties both boxes: from now on every request is refused.
  Click(dialog_->BitBtn2);
  EXPECT_EQ(dialog_->Edit1->Text(), std::string());
  EXPECT_EQ(dialog_->Edit2->Text(), std::string());
  EXPECT_EQ(Permitted(), "");
  EXPECT_TRUE(boxes_.Shown().empty());

  Click(dialog_->BitBtn3);  // "閉じる"
  EXPECT_FALSE(dialog_->Visible());
}

TEST_F(ServerSettingsTest, PickerOkTakesTheOpenFolderWithOneTrailingSeparator) {
  const std::string share = UiPath(scratch_.Make("share/sub").make_preferred());
  // "/", or the drive's "C:\" on Windows.
  const std::string root = UiPath(scratch_.Path().root_path());
  struct Case {
    std::string open;
    std::string expected;
  };
  for (const Case& c :
       {Case{root, root}, Case{UiPath(scratch_.Path() / "share"), UiPath(scratch_.Path() / "share") + fs::kSeparator},
        Case{share, share + fs::kSeparator}}) {
    // Browse opens the picker modally; the user opens a folder and presses OK.
    bool modal = false;
    ui::PostToUiThread([&] {
      modal = picker_->IsShownModally();
      picker_->DirectoryListBox1->OpenDirectory(c.open);
      (picker_->BitBtn1)->Click();
    });
    Click(dialog_->BitBtn4);
    EXPECT_TRUE(modal);
    EXPECT_FALSE(picker_->Visible());
    EXPECT_EQ(dialog_->Edit1->Text(), c.expected);
    EXPECT_EQ(Permitted(), c.expected);
    // The working directory followed the picker.
    EXPECT_EQ(UiPath(fs::WorkingDirectory()), c.open);
  }

  // Closing the picker with its close box changes nothing in the dialog.
  ui::PostToUiThread([&] {
    picker_->DirectoryListBox1->OpenDirectory(root);
    picker_->Close();
  });
  Click(dialog_->BitBtn4);
  EXPECT_EQ(dialog_->Edit1->Text(), share + fs::kSeparator);
  EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(ServerSettingsTest, AfterThePickerOpensAFolderTheScratchFileOfAnEncryptedRequestGoesThere) {
  const std::filesystem::path share = scratch_.Make("share");
  const std::string work = UiPath(scratch_.Make("work"));
  std::ofstream(share / "a.txt", std::ios::binary) << "abc";
  ui::PostToUiThread([&] {
    picker_->DirectoryListBox1->OpenDirectory(work);
    picker_->Close();  // the folder is opened, though not taken
  });
  Click(dialog_->BitBtn4);
  const std::string folder = testing::FolderText(share);
  dialog_->Edit1->SetText(folder);

  window_->Show();
  window_->SetBindingPort(protocol::Port::FromSocket(FreePort()));
  Click(window_->BitBtn1);
  {
    TestClient client(window_->IdTCPServer1().Port());
    client.Send(folder + "\n1\n" + folder + "a.txt\n13\n571301\n");
    EXPECT_FALSE(client.ReadUntilClose().bytes.empty());
  }
  Click(window_->BitBtn2);
  EXPECT_TRUE(std::filesystem::exists(scratch_.Path() / "work" / "angou.datafile"));
  EXPECT_FALSE(std::filesystem::exists(share / "angou.datafile"));
}

}  // namespace
}  // namespace lumivo::server
