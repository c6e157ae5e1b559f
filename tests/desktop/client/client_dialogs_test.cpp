// The client settings dialog and the save-location picker on real widgets,
// working on the client window's live list and port and on the settings files
// of the working directory.
#include "core/platform/fs/folders.h"
#include "core/platform/fs/working_directory.h"
#include "desktop/ui/conversion.h"
#include "desktop/ui/event_loop.h"
#include "desktop/ui/file_controls.h"

#include <tuple>
#include <variant>

#include "client_windows_fixture.h"

namespace lumivo::client::testing {
namespace {

using ui::BoxKind;
using ui::ScriptedBoxes;

class ClientSettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override { windows_.Create(); }

  bool FileExists(const char* name) const { return stdfs::exists(scratch_.File(name)); }

  ScratchWorkingDirectory scratch_;
  ScriptedBoxes boxes_;
  ClientWindows windows_;
};

struct AddCase {
  const char* name;
  std::vector<std::string> before;
  std::string typed;
  std::string message;  // the one box the click shows; its first line for a refusal
  bool added;
};

class SettingsDialogAddToList : public ClientSettingsDialog, public ::testing::WithParamInterface<AddCase> {};

TEST_P(SettingsDialogAddToList, ShowsOneMessageAndAddsOnlyANewStorableAddress) {
  const AddCase& c = GetParam();
  TClient1& client = windows_.Client();
  TClsetf& dialog = windows_.Settings();
  for (const std::string& entry : c.before) client.AppendAddress(entry);
  dialog.Edit1->SetText(c.typed);

  dialog.BitBtn2->Click();

  ASSERT_EQ(boxes_.Shown().size(), 1u);
  EXPECT_EQ(boxes_.Shown()[0].kind, BoxKind::Message);
  EXPECT_EQ(boxes_.Shown()[0].text.substr(0, boxes_.Shown()[0].text.find('\n')), c.message);
  std::vector<std::string> expected = c.before;
  if (c.added) expected.push_back(c.typed);
  EXPECT_EQ(client.Addresses(), expected);
  // The box shows the new entry in its list but keeps what it showed.
  EXPECT_EQ(client.ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(client.ComboBox1->Text(), std::string("127.0.0.1"));
  EXPECT_EQ(dialog.Edit1->Text(), c.typed);
  // Only apply writes the files.
  EXPECT_FALSE(FileExists("setid.datafile"));
}

const std::string kRefused = std::string("はリストに追加できません。");

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDialogAddToList,
    ::testing::Values(
        AddCase{"Empty", {}, "", std::string("サーバIPが入力されていません。"), false},
        AddCase{"New", {"127.0.0.1"}, "10.0.0.7", std::string("サーバIPに10.0.0.7を追加しました。"), true},
        AddCase{
            "Duplicate", {"127.0.0.1", "10.0.0.7"}, "10.0.0.7", std::string("そのIPはすてにリストにあります"), false},
        AddCase{"DiffersInCase", {"server-a"}, "SERVER-A", std::string("サーバIPにSERVER-Aを追加しました。"), true},
        AddCase{"DiffersByABlank", {"10.0.0.7"}, "10.0.0.7 ", std::string("サーバIPに10.0.0.7 を追加しました。"), true},
        AddCase{"CapitalXIsNoEndMark", {}, "HOST-X", std::string("サーバIPにHOST-Xを追加しました。"), true},
        // The end mark of the address file would split these at the next start.
        AddCase{"LetterX", {}, "box.lan", std::string("サーバIP「box.lan」") + kRefused, false},
        AddCase{"EndMarkAsSecondByte", {}, "ＹＹ", std::string("サーバIP「ＹＹ」") + kRefused, false},
        AddCase{"NotWritableInTheCodePage", {}, "café", std::string("サーバIP「café」") + kRefused, false}),
    [](const auto& param) { return std::string(param.param.name); });

struct ApplyCase {
  const char* name;
  std::string address;
  std::string port;
  bool answer;
  std::string question;
};

class SettingsDialogApply : public ClientSettingsDialog, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(SettingsDialogApply, AsksThenSavesTheLiveListAndThePortText) {
  const ApplyCase& c = GetParam();
  TClient1& client = windows_.Client();
  TClsetf& dialog = windows_.Settings();
  client.AppendAddress(std::string("127.0.0.1"));
  client.AppendAddress(std::string("10.0.0.7"));
  dialog.Edit1->SetText(c.address);
  dialog.Edit2->SetText(c.port);
  boxes_.AnswerNext(c.answer);

  dialog.BitBtn6->Click();

  std::vector<std::string> expected{c.question};
  if (c.answer) expected.push_back(std::string("設定しました。"));
  EXPECT_EQ(boxes_.Texts(), expected);
  EXPECT_EQ(boxes_.Shown()[0].kind, BoxKind::Confirmation);
  if (!c.answer) {
    EXPECT_FALSE(FileExists("setid.datafile"));
    EXPECT_FALSE(FileExists("setport.datafile"));
    return;
  }
  // The question names the typed address, yet only the add button adds.
  EXPECT_EQ(ReadFile(scratch_.File("setid.datafile")), "127.0.0.1x10.0.0.7x");
  EXPECT_EQ(ReadFile(scratch_.File("setport.datafile")), c.port);
  // The running client uses the saved port from its next fetch on.
  EXPECT_EQ(client.Port().Number(), std::stoi(c.port));
  ClientWindows next;
  next.Create();
  EXPECT_EQ(next.Client().Addresses(), (std::vector<std::string>{"127.0.0.1", "10.0.0.7"}));
  EXPECT_EQ(next.Client().Port().Number(), std::stoi(c.port));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDialogApply,
    ::testing::Values(
        ApplyCase{"WithAnAddress", "10.0.0.9", "2000", true,
                  std::string("サーバIP：10.0.0.9をリストに追加。　\n接続ポート：2000\n\n以上の内容でいいですか？")},
        ApplyCase{"WithoutAnAddress", "", "1940", true,
                  std::string("　\n接続ポート：1940\n\n以上の内容でいいですか？")},
        ApplyCase{"Cancelled", "10.0.0.9", "2000", false,
                  std::string("サーバIP：10.0.0.9をリストに追加。　\n接続ポート：2000\n\n以上の内容でいいですか？")}),
    [](const auto& param) { return std::string(param.param.name); });

// A port the client cannot use is refused before the question: nothing is
// asked, written or changed.
TEST_F(ClientSettingsDialog, ApplyRefusesAPortTheClientCannotUse) {
  TClient1& client = windows_.Client();
  TClsetf& dialog = windows_.Settings();
  for (const char* port : {"abc", "70000", "0"}) {
    SCOPED_TRACE(port);
    boxes_.Clear();
    dialog.Edit2->SetText(std::string(port));
    dialog.BitBtn6->Click();
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].kind, BoxKind::Message);
    EXPECT_EQ(boxes_.Shown()[0].text, std::get<std::string>(ui::PortFromText(dialog.Edit2->Text())));
    EXPECT_FALSE(FileExists("setid.datafile"));
    EXPECT_FALSE(FileExists("setport.datafile"));
    EXPECT_EQ(client.Port().Number(), 1940);
  }
}

TEST_F(ClientSettingsDialog, EraseEmptiesTheListAndBoxesAndResetsThePortAtOnce) {
  TClient1& client = windows_.Client();
  TClsetf& dialog = windows_.Settings();
  WriteFile(scratch_.File("setid.datafile"), "127.0.0.1x");
  WriteFile(scratch_.File("setport.datafile"), "2000");
  client.AppendAddress(std::string("127.0.0.1"));
  client.SetPort(*protocol::ParsePort("2000"));
  dialog.Edit1->SetText(std::string("10.0.0.9"));

  // Cancel changes nothing.
  boxes_.AnswerNext(false);
  dialog.BitBtn4->Click();
  EXPECT_EQ(client.Addresses(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(client.Port().Number(), 2000);
  EXPECT_TRUE(FileExists("setid.datafile"));

  boxes_.Clear();
  dialog.BitBtn4->Click();
  EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{std::string("本当に今までの設定を消去していいですか？"),
                                                      std::string("今までの設定を消去しました。")}));
  EXPECT_EQ(client.Addresses(), std::vector<std::string>{});
  EXPECT_EQ(client.ComboBox1->Text(), std::string());
  EXPECT_EQ(client.Port().Number(), 1940);
  EXPECT_EQ(dialog.Edit1->Text(), std::string());
  EXPECT_EQ(dialog.Edit2->Text(), std::string());
  EXPECT_FALSE(FileExists("setid.datafile"));
  EXPECT_FALSE(FileExists("setport.datafile"));

  // Right after an erase, apply stops at the empty port box and writes nothing.
  boxes_.Clear();
  dialog.BitBtn6->Click();
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{std::string("接続ポートを入力してください。")});
  EXPECT_FALSE(FileExists("setid.datafile"));
  EXPECT_FALSE(FileExists("setport.datafile"));
}

TEST_F(ClientSettingsDialog, FailedSaveAndEraseAreReportedNotPassedOffAsDone) {
  TClsetf& dialog = windows_.Settings();
  // A folder where the address file belongs can be neither written nor deleted.
  stdfs::create_directories(scratch_.File("setid.datafile") + "/inside");

  dialog.BitBtn6->Click();
  ASSERT_EQ(boxes_.Shown().size(), 2u);
  EXPECT_EQ(boxes_.Shown()[1].text.rfind("設定を保存できませんでした。\n", 0), 0u);

  boxes_.Clear();
  dialog.BitBtn4->Click();
  ASSERT_EQ(boxes_.Shown().size(), 2u);
  EXPECT_EQ(boxes_.Shown()[1].text.rfind("設定ファイルを消去できませんでした。\n", 0), 0u);
}

TEST_F(ClientSettingsDialog, CloseEmptiesTheAddressBoxOnlyAndClearEmptiesBoth) {
  TClsetf& dialog = windows_.Settings();
  dialog.Edit1->SetText(std::string("10.0.0.9"));
  dialog.Edit2->SetText(std::string("2000"));
  dialog.Show();

  // The close box empties nothing.
  dialog.Close();
  EXPECT_FALSE(dialog.Visible());
  EXPECT_EQ(dialog.Edit1->Text(), std::string("10.0.0.9"));

  dialog.Show();
  dialog.BitBtn5->Click();
  EXPECT_FALSE(dialog.Visible());
  EXPECT_EQ(dialog.Edit1->Text(), std::string());
  EXPECT_EQ(dialog.Edit2->Text(), std::string("2000"));

  dialog.BitBtn3->Click();
  EXPECT_EQ(dialog.Edit2->Text(), std::string());
  EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(ClientSettingsDialog, HasItsTextsAndHints) {
  TClsetf& dialog = windows_.Settings();
  EXPECT_EQ(dialog.Caption(), std::string("設定"));
  EXPECT_EQ(dialog.OuterSize(), (ui::Size{296, 201}));
  EXPECT_EQ(dialog.Edit2->Text(), std::string("1940"));
  EXPECT_EQ(dialog.BitBtn4->Hint(),
            "※※※※※※※※※※※注意※※※※※※※※※※※\n\n"
            "今まで設定してきた、サーバIPアドレスリストと、\n"
            "接続ポートの設定をすべて消去する。");
  EXPECT_EQ(dialog.BitBtn6->Hint(),
            "今現在のサーバIPアドレスリストと、\n接続ポートの設定を保存する。\n"
            "保存すると次から起動するたびに\nその設定が維持できる♪");
  EXPECT_TRUE(dialog.BitBtn2->Hint().empty());
  // The buttons on the right stand in front of their frame.
  EXPECT_EQ(dialog.ControlAt(240, 150), dialog.BitBtn4);
  // The two captions on their frame lines; the labels at (8, 16) below them.
  for (const auto& [frame, label, caption] : {std::tuple{dialog.GroupBox1, dialog.Label1, std::string("サーバ")},
                                              std::tuple{dialog.GroupBox2, dialog.Label2, std::string("ホスト")}}) {
    EXPECT_EQ(frame->Caption(), caption);
    EXPECT_EQ(label->Parent(), frame);
    EXPECT_EQ(label->Left(), 8);
    EXPECT_EQ(label->Top(), 16);
    EXPECT_GE(label->Top(), frame->CaptionRect().Bottom());
    EXPECT_GT(label->Top(), frame->LineTop() + 1);
    EXPECT_LT(frame->CaptionRect().top, frame->LineTop());
  }
}

// Each opening shows the port in force, so that adding an address and saving
// keeps a saved port instead of putting back the designed one.
TEST_F(ClientSettingsDialog, OpensShowingThePortInForceAndSavingKeepsIt) {
  WriteFile(scratch_.File("setid.datafile"), "127.0.0.1x");
  WriteFile(scratch_.File("setport.datafile"), "54669");
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();
  TClsetf& dialog = windows.Settings();
  EXPECT_EQ(dialog.Edit2->Text(), std::string("1940"));  // the designed text until it opens
  std::string shown;
  ui::PostToUiThread([&] {
    shown = dialog.Edit2->Text();
    dialog.Edit1->SetText(std::string("10.0.0.7"));
    dialog.BitBtn2->Click();
    dialog.BitBtn6->Click();
    dialog.BitBtn5->Click();
  });
  client.ToolButton1->Click();
  EXPECT_EQ(shown, "54669");
  EXPECT_EQ(ReadFile(scratch_.File("setport.datafile")), "54669");
  EXPECT_EQ(ReadFile(scratch_.File("setid.datafile")), "127.0.0.1x10.0.0.7x");
  EXPECT_EQ(client.Port().Number(), 54669);

  // A port that changed while the dialog was closed shows at the next opening.
  client.SetPort(*protocol::ParsePort("2000"));
  ui::PostToUiThread([&] {
    shown = dialog.Edit2->Text();
    dialog.Close();
  });
  client.ToolButton1->Click();
  EXPECT_EQ(shown, "2000");
}

TEST_F(ClientSettingsDialog, ItsBoxesBelongToItWhileItIsShown) {
  TClsetf& dialog = windows_.Settings();
  dialog.ShowModalWithoutWaiting();  // the dialog takes the input, as when it is shown modally
  dialog.BitBtn2->Click();           // nothing typed
  dialog.Edit1->SetText(std::string("10.0.0.1"));
  dialog.BitBtn2->Click();
  ASSERT_EQ(boxes_.Shown().size(), 2u);
  for (const ui::ShownBox& box : boxes_.Shown()) {
    EXPECT_EQ(box.owner, &dialog) << box.text;
  }
  dialog.Close();
}

// --- The save-location picker -------------------------------------------------

TEST(ClientSavePicker, OkPutsTheOpenFolderWithASeparatorIntoTheSaveFolderBox) {
  ScratchWorkingDirectory scratch;
  const std::string sub = UiPath(scratch.Make("work"));
  ScriptedBoxes boxes;
  ClientWindows windows;
  windows.Create();
  TClsavef& picker = windows.Picker();
  ui::Edit* saveFolder = windows.Client().Edit1;
  // "参照" opens the picker modally; the user opens a folder and closes the
  // picker with OK or its close box.
  const auto pick = [&](const std::string& folder, bool ok) {
    ui::PostToUiThread([&picker, folder, ok] {
      picker.DirectoryListBox1->OpenDirectory(folder);
      if (ok) {
        picker.BitBtn1->Click();
      } else {
        picker.Close();
      }
    });
    windows.Client().BitBtn2->Click();
  };

  pick(sub, true);
  EXPECT_EQ(saveFolder->Text(), sub + lumivo::fs::kSeparator);
  EXPECT_FALSE(picker.Visible());
  // The opened folder is the working directory: the settings files follow it.
  EXPECT_EQ(UiPath(lumivo::fs::WorkingDirectory()), sub);
  windows.Settings().BitBtn6->Click();
  EXPECT_TRUE(stdfs::exists(scratch.Path() / "work" / "setport.datafile"));

  // The close box changes nothing in the client window.
  pick(UiPath(scratch.Path()), false);
  EXPECT_EQ(saveFolder->Text(), sub + lumivo::fs::kSeparator);

  // The root ("/", a drive's "C:\" on Windows) already ends with the separator.
  const std::string root = UiPath(scratch.Path().root_path());
  pick(root, true);
  EXPECT_EQ(saveFolder->Text(), root);
}

TEST(ClientSavePicker, HasItsPlaceAndSize) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  TClsavef& picker = windows.Picker();
  EXPECT_EQ(picker.Caption(), std::string("保存場所の指定"));
  EXPECT_EQ(picker.OuterSize(), (ui::Size{395, 333}));
  EXPECT_EQ(picker.DirectoryListBox1->Directory(), UiPath(scratch.Path()));
  // The list stands in front of its frame.
  const ui::Rect list = picker.DirectoryListBox1->BoundsRect();
  EXPECT_EQ(picker.ControlAt(list.left + list.width / 2, list.top + list.height / 2), picker.DirectoryListBox1);
}

}  // namespace
}  // namespace lumivo::client::testing
