// The client settings dialog and the save-location picker on real widgets,
// working on the client window's live list and port and on the settings files
// of the working directory.
#include "platform/ui/conversion.h"
#include "platform/ui/file_controls.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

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

  // Must stay the first member. It is built before the windows that use the working directory and
  // destroyed after them.
  ScratchWorkingDirectory scratch_;
  // A confirmation with no queued answer counts as yes: several tests click without AnswerNext and
  // still get past the question.
  ScriptedBoxes boxes_;
  ClientWindows windows_;
};

struct AddCase {
  const char* name;
  // Put into the live list through AppendAddress, not through a file, so the folder holds no
  // address file before the click.
  QStringList before;
  QString typed;
  QString message;  // the one box the click shows; its first line for a refusal
  // When false, the list must equal `before` exactly; when true, `typed` must follow it as the
  // last entry, character for character.
  bool added;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SettingsDialogAddToList : public ClientSettingsDialog, public ::testing::WithParamInterface<AddCase> {};

TEST_P(SettingsDialogAddToList, ShowsOneMessageAndAddsOnlyANewStorableAddress) {
  const AddCase& c = GetParam();
  TClient1& client = windows_.Client();
  TClsetf& dialog = windows_.Settings();
  for (const QString& entry : c.before) client.AppendAddress(entry);
  dialog.Edit1->setText(c.typed);

  // click() runs the handler before it returns, so the box and the list can be checked at once.
  dialog.BitBtn2->click();

  // An ASSERT, because the next lines index the first box.
  ASSERT_EQ(boxes_.Shown().size(), 1u);
  EXPECT_EQ(boxes_.Shown()[0].kind, BoxKind::Message);
  // Only the text before the first line break is compared. A refusal has more lines below it,
  // which this test leaves open.
  EXPECT_EQ(boxes_.Shown()[0].text.section(QLatin1Char('\n'), 0, 0), c.message);
  EXPECT_EQ(client.Addresses(), c.added ? c.before + QStringList{c.typed} : c.before);
  // The box shows the new entry in its list but keeps what it showed.
  EXPECT_EQ(client.ComboBox1->currentIndex(), -1);
  EXPECT_EQ(client.ComboBox1->currentText(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(dialog.Edit1->text(), c.typed);
  // Only apply writes the files.
  EXPECT_FALSE(FileExists("setid.datafile"));
}

// The common tail of the refusals. For "box.lan" the whole expected first line is
// サーバIP「box.lan」はリストに追加できません。
const QString kRefused = QStringLiteral("はリストに追加できません。");

// Duplicates are found by exact comparison, so another case or a trailing blank makes a new entry.
// The end mark is the small letter x: "box.lan" would be stored as "box.lanx" and read back as
// "bo" and ".lan". In Shift-JIS the full-width Ｙ is the bytes 82 78, and 78 is the code of x, so
// the check has to look at encoded bytes, not at characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDialogAddToList,
    ::testing::Values(
        AddCase{"Empty", {}, "", QStringLiteral("サーバIPが入力されていません。"), false},
        AddCase{"New", {"127.0.0.1"}, "10.0.0.7", QStringLiteral("サーバIPに10.0.0.7を追加しました。"), true},
        AddCase{"Duplicate",
                {"127.0.0.1", "10.0.0.7"},
                "10.0.0.7",
                QStringLiteral("そのIPはすてにリストにあります"),
                false},
        AddCase{"DiffersInCase", {"server-a"}, "SERVER-A", QStringLiteral("サーバIPにSERVER-Aを追加しました。"), true},
        AddCase{
            "DiffersByABlank", {"10.0.0.7"}, "10.0.0.7 ", QStringLiteral("サーバIPに10.0.0.7 を追加しました。"), true},
        AddCase{"CapitalXIsNoEndMark", {}, "HOST-X", QStringLiteral("サーバIPにHOST-Xを追加しました。"), true},
        // The end mark of the address file would split these at the next start.
        AddCase{"LetterX", {}, "box.lan", QStringLiteral("サーバIP「box.lan」") + kRefused, false},
        AddCase{"EndMarkAsSecondByte", {}, "ＹＹ", QStringLiteral("サーバIP「ＹＹ」") + kRefused, false},
        AddCase{"NotWritableInTheCodePage", {}, "café", QStringLiteral("サーバIP「café」") + kRefused, false}),
    [](const auto& param) { return std::string(param.param.name); });

struct ApplyCase {
  const char* name;
  // Shows up in the question but must not reach the list or the file.
  QString address;
  QString port;
  // The reply to the confirmation; false must leave the folder without settings files.
  bool answer;
  QString question;
};

class SettingsDialogApply : public ClientSettingsDialog, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(SettingsDialogApply, AsksThenSavesTheLiveListAndThePortText) {
  const ApplyCase& c = GetParam();
  TClient1& client = windows_.Client();
  TClsetf& dialog = windows_.Settings();
  client.AppendAddress(QStringLiteral("127.0.0.1"));
  client.AppendAddress(QStringLiteral("10.0.0.7"));
  dialog.Edit1->setText(c.address);
  dialog.Edit2->setText(c.port);
  // Queued before the click, because the question is asked and answered inside it.
  boxes_.AnswerNext(c.answer);

  dialog.BitBtn6->click();

  std::vector<QString> expected{c.question};
  if (c.answer) expected.push_back(QStringLiteral("設定しました。"));
  EXPECT_EQ(boxes_.Texts(), expected);
  EXPECT_EQ(boxes_.Shown()[0].kind, BoxKind::Confirmation);
  if (!c.answer) {
    EXPECT_FALSE(FileExists("setid.datafile"));
    EXPECT_FALSE(FileExists("setport.datafile"));
    return;
  }
  // The question names the typed address, yet only the add button adds.
  EXPECT_EQ(ReadFile(scratch_.File("setid.datafile")), "127.0.0.1x10.0.0.7x");
  // The port is stored as the bare text, with no end mark and no line break. Loading depends on
  // that: a port file holding "1940\n" fails the conversion.
  EXPECT_EQ(ReadFile(scratch_.File("setport.datafile")), c.port.toStdString());
  // The running client uses the saved port from its next fetch on.
  EXPECT_EQ(client.Port(), c.port.toInt());
  // A second set of windows in the same working directory plays the next start. Its list and port
  // can come from nowhere but the two files just written.
  ClientWindows next;
  next.Create();
  // The x after the last address ends that entry and does not open an empty third one.
  EXPECT_EQ(next.Client().Addresses(), (QStringList{"127.0.0.1", "10.0.0.7"}));
  EXPECT_EQ(next.Client().Port(), c.port.toInt());
}

// With no address typed, the first line of the question shrinks to the full-width blank. The
// cancelled case has the same texts as the first one, so the answer alone makes the difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDialogApply,
    ::testing::Values(
        ApplyCase{"WithAnAddress", "10.0.0.9", "2000", true,
                  QStringLiteral("サーバIP：10.0.0.9をリストに追加。　\n接続ポート：2000\n\n以上の内容でいいですか？")},
        ApplyCase{"WithoutAnAddress", "", "1940", true,
                  QStringLiteral("　\n接続ポート：1940\n\n以上の内容でいいですか？")},
        ApplyCase{
            "Cancelled", "10.0.0.9", "2000", false,
            QStringLiteral("サーバIP：10.0.0.9をリストに追加。　\n接続ポート：2000\n\n以上の内容でいいですか？")}),
    [](const auto& param) { return std::string(param.param.name); });

// A port the client cannot use is refused before the question: nothing is
// asked, written or changed.
TEST_F(ClientSettingsDialog, ApplyRefusesAPortTheClientCannotUse) {
  TClient1& client = windows_.Client();
  TClsetf& dialog = windows_.Settings();
  // One port text that is no number, one above 65535 and one below 1.
  for (const char* port : {"abc", "70000", "0"}) {
    SCOPED_TRACE(port);
    // The recorder is shared by the passes of the loop; without this the second pass would count
    // two boxes.
    boxes_.Clear();
    dialog.Edit2->setText(QString::fromUtf8(port));
    dialog.BitBtn6->click();
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].kind, BoxKind::Message);
    // The expected text comes from the conversion itself, so the dialog must pass its message on
    // unchanged. PortFromText returns a variant that holds a QString on refusal; if it accepted
    // the port, std::get would throw and fail the test.
    EXPECT_EQ(boxes_.Shown()[0].text, std::get<QString>(ui::PortFromText(dialog.Edit2->text())));
    EXPECT_FALSE(FileExists("setid.datafile"));
    EXPECT_FALSE(FileExists("setport.datafile"));
    EXPECT_EQ(client.Port(), 1940);
  }
}

TEST_F(ClientSettingsDialog, EraseEmptiesTheListAndBoxesAndResetsThePortAtOnce) {
  TClient1& client = windows_.Client();
  TClsetf& dialog = windows_.Settings();
  // The windows were created before these files existed, so the live list and port are set
  // separately below to match them.
  WriteFile(scratch_.File("setid.datafile"), "127.0.0.1x");
  WriteFile(scratch_.File("setport.datafile"), "2000");
  client.AppendAddress(QStringLiteral("127.0.0.1"));
  client.SetPort(2000);
  dialog.Edit1->setText(QStringLiteral("10.0.0.9"));

  // Cancel changes nothing.
  boxes_.AnswerNext(false);
  dialog.BitBtn4->click();
  EXPECT_EQ(client.Addresses(), QStringList{"127.0.0.1"});
  EXPECT_EQ(client.Port(), 2000);
  EXPECT_TRUE(FileExists("setid.datafile"));

  // Drops the record of the cancelled question, so the texts below belong to the second click
  // alone. No answer is queued, which counts as yes.
  boxes_.Clear();
  dialog.BitBtn4->click();
  EXPECT_EQ(boxes_.Texts(), (std::vector<QString>{QStringLiteral("本当に今までの設定を消去していいですか？"),
                                                  QStringLiteral("今までの設定を消去しました。")}));
  EXPECT_EQ(client.Addresses(), QStringList{});
  EXPECT_EQ(client.ComboBox1->currentText(), QString());
  EXPECT_EQ(client.Port(), 1940);
  EXPECT_EQ(dialog.Edit1->text(), QString());
  EXPECT_EQ(dialog.Edit2->text(), QString());
  EXPECT_FALSE(FileExists("setid.datafile"));
  EXPECT_FALSE(FileExists("setport.datafile"));

  // Right after an erase, apply stops at the empty port box and writes nothing.
  boxes_.Clear();
  dialog.BitBtn6->click();
  EXPECT_EQ(boxes_.Texts(), std::vector<QString>{QStringLiteral("接続ポートを入力してください。")});
  EXPECT_FALSE(FileExists("setid.datafile"));
  EXPECT_FALSE(FileExists("setport.datafile"));
}

// The folder made below is not empty, which matters for the erase: the standard library's remove()
// would delete an empty folder as readily as a file.
TEST_F(ClientSettingsDialog, FailedSaveAndEraseAreReportedNotPassedOffAsDone) {
  TClsetf& dialog = windows_.Settings();
  // A folder where the address file belongs can be neither written nor deleted.
  stdfs::create_directories(scratch_.File("setid.datafile") + "/inside");

  // The port box still holds its default 1940, so apply gets past the port check and the question
  // before the write fails. That makes the failure the second box.
  dialog.BitBtn6->click();
  ASSERT_EQ(boxes_.Shown().size(), 2u);
  EXPECT_TRUE(boxes_.Shown()[1].text.startsWith(QStringLiteral("設定を保存できませんでした。\n")));

  boxes_.Clear();
  dialog.BitBtn4->click();
  ASSERT_EQ(boxes_.Shown().size(), 2u);
  EXPECT_TRUE(boxes_.Shown()[1].text.startsWith(QStringLiteral("設定ファイルを消去できませんでした。\n")));
}

TEST_F(ClientSettingsDialog, CloseEmptiesTheAddressBoxOnlyAndClearEmptiesBoth) {
  TClsetf& dialog = windows_.Settings();
  dialog.Edit1->setText(QStringLiteral("10.0.0.9"));
  dialog.Edit2->setText(QStringLiteral("2000"));
  dialog.show();

  // The close box empties nothing.
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.Edit1->text(), QStringLiteral("10.0.0.9"));

  dialog.show();
  // This button hides the dialog and drops the typed address, while the port text stays for the
  // next showing.
  dialog.BitBtn5->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.Edit1->text(), QString());
  EXPECT_EQ(dialog.Edit2->text(), QStringLiteral("2000"));

  // The dialog is hidden by now; click() needs the button enabled, not visible.
  dialog.BitBtn3->click();
  EXPECT_EQ(dialog.Edit2->text(), QString());
  EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(ClientSettingsDialog, HasItsTextsAndHints) {
  TClsetf& dialog = windows_.Settings();
  EXPECT_EQ(dialog.Caption(), QStringLiteral("設定"));
  EXPECT_EQ(dialog.OuterSize(), QSize(296, 201));
  EXPECT_EQ(dialog.Edit2->text(), QStringLiteral("1940"));
  EXPECT_EQ(dialog.BitBtn4->toolTip(), QStringLiteral("※※※※※※※※※※※注意※※※※※※※※※※※\n\n"
                                                      "今まで設定してきた、サーバIPアドレスリストと、\n"
                                                      "接続ポートの設定をすべて消去する。"));
  EXPECT_EQ(dialog.BitBtn6->toolTip(),
            QStringLiteral("今現在のサーバIPアドレスリストと、\n接続ポートの設定を保存する。\n"
                           "保存すると次から起動するたびに\nその設定が維持できる♪"));
  EXPECT_TRUE(dialog.BitBtn2->toolTip().isEmpty());
  // The buttons on the right stand in front of their frame.
  EXPECT_EQ(dialog.Client()->childAt(QPoint(240, 150)), dialog.BitBtn4);
  // The two captions on their frame lines; the labels at (8, 16) below them.
  for (const auto& [frame, label, caption] : {std::tuple{dialog.GroupBox1, dialog.Label1, QStringLiteral("サーバ")},
                                              std::tuple{dialog.GroupBox2, dialog.Label2, QStringLiteral("ホスト")}}) {
    EXPECT_EQ(frame->title(), caption);
    EXPECT_EQ(label->parentWidget(), frame);
    // pos() counts from the parent, so this holds only while the label is a child of its frame.
    EXPECT_EQ(label->pos(), QPoint(8, 16));
    EXPECT_GT(label->y(), frame->CaptionRect().bottom());
    EXPECT_GT(label->y(), frame->LineTop() + 1);
    // The caption starts above the frame line, while the label has to clear both the caption and
    // the line.
    EXPECT_LT(frame->CaptionRect().top(), frame->LineTop());
  }
}

TEST_F(ClientSettingsDialog, ItsBoxesBelongToItWhileItIsShown) {
  TClsetf& dialog = windows_.Settings();
  dialog.setWindowModality(Qt::ApplicationModal);  // as its modal showing does
  dialog.show();
  // The two clicks cover both kinds of outcome, a refusal and an added address; each box must name
  // the dialog as its owner.
  dialog.BitBtn2->click();  // nothing typed
  dialog.Edit1->setText(QStringLiteral("10.0.0.1"));
  dialog.BitBtn2->click();
  ASSERT_EQ(boxes_.Shown().size(), 2u);
  for (const ui::ShownBox& box : boxes_.Shown()) {
    EXPECT_EQ(box.owner, &dialog) << box.text.toStdString();
  }
  dialog.close();
}

// --- The save-location picker -------------------------------------------------

TEST(ClientSavePicker, OkPutsTheOpenFolderWithASeparatorIntoTheSaveFolderBox) {
  ScratchWorkingDirectory scratch;
  const QString sub = QtPath(scratch.Make("work"));
  ScriptedBoxes boxes;
  ClientWindows windows;
  windows.Create();
  TClsavef& picker = windows.Picker();
  QLineEdit* saveFolder = windows.Client().Edit1;

  picker.show();
  // Opening a folder in the list also makes it the working directory of the process, as checked
  // below.
  picker.DirectoryListBox1->OpenDirectory(sub);
  picker.BitBtn1->click();
  EXPECT_EQ(saveFolder->text(), sub + QLatin1Char('/'));
  EXPECT_FALSE(picker.isVisible());
  // The opened folder is the working directory: the settings files follow it.
  EXPECT_EQ(QDir::currentPath(), sub);
  // The question gets the default yes, and the bare file name is resolved against the folder just
  // opened.
  windows.Settings().BitBtn6->click();
  EXPECT_TRUE(stdfs::exists(sub.toStdString() + "/setport.datafile"));

  // The close box changes nothing in the client window.
  picker.show();
  picker.DirectoryListBox1->OpenDirectory(QtPath(scratch.Path()));
  picker.close();
  EXPECT_EQ(saveFolder->text(), sub + QLatin1Char('/'));

  // The root already ends with the separator.
  picker.show();
  // Adding a separator blindly would give "//" here.
  picker.DirectoryListBox1->OpenDirectory(QStringLiteral("/"));
  picker.BitBtn1->click();
  EXPECT_EQ(saveFolder->text(), QStringLiteral("/"));
}

TEST(ClientSavePicker, HasItsPlaceAndSize) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  // Create() is not called: the windows exist with their designed state without it, and it is
  // needed only for loading the settings.
  TClsavef& picker = windows.Picker();
  EXPECT_EQ(picker.Caption(), QStringLiteral("保存場所の指定"));
  EXPECT_EQ(picker.OuterSize(), QSize(395, 333));
  EXPECT_EQ(picker.DirectoryListBox1->Directory(), QtPath(scratch.Path()));
  // The list stands in front of its frame.
  QWidget* hit = picker.Client()->childAt(QPoint(100, 150));
  // childAt returns the deepest widget, which may be an inner part of the list, so a descendant
  // counts as well.
  EXPECT_TRUE(hit == picker.DirectoryListBox1 || picker.DirectoryListBox1->isAncestorOf(hit));
}

}  // namespace
}  // namespace lumivo::client::testing
