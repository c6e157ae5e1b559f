// The client window on real widgets: creation from the settings files, the
// tool bar and menu, the host it picks, and whole fetches from the server core
// running in this process, with the log, the boxes, progress and cancel.
#include "client/fetch_progress.h"
#include "client/settings_files.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <optional>

#include "client_windows_fixture.h"

namespace lumivo::client::testing {
namespace {

using ui::BoxKind;
using ui::ScriptedBoxes;

// The widgets that Tab visits from `first` on, as the user meets them.
std::vector<QWidget*> TabChain(QWidget* first, int count) {
  // The window has to be active already. Otherwise focusWidget() gives null and the key clicks
  // below have no target.
  first->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> chain;
  for (int i = 0; i < count; ++i) {
    QWidget* focus = QApplication::focusWidget();
    // The combo box's edit field stands for the box.
    if (focus != nullptr && qobject_cast<QComboBox*>(focus->parentWidget()) != nullptr) focus = focus->parentWidget();
    // Recorded before Tab is pressed, so the chain begins with `first` itself.
    chain.push_back(focus);
    // The key goes to the widget that really has the focus, not to the combo box put in its place
    // above.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  return chain;
}

// --- Creation -------------------------------------------------------------

struct CreationCase {
  const char* name;
  std::optional<std::string> addressFile;
  std::optional<std::string> portFile;
  QStringList entries;
  QString editText;
  std::int32_t port;
  // The first line of the box; the test adds the line that names the file. nullopt means that no
  // box may appear.
  std::optional<QString> errorBox;
  // False where the port conversion fails, because setting the hints comes after it in creation.
  bool hintsSet;
};

// Has no fixture of its own, since the files of each case must be written before the windows are
// created.
class ClientWindowCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(ClientWindowCreation, LoadsTheSettingsFilesOfTheWorkingDirectory) {
  const CreationCase& c = GetParam();
  ScratchWorkingDirectory scratch;
  if (c.addressFile) WriteFile(scratch.File("setid.datafile"), *c.addressFile);
  if (c.portFile) WriteFile(scratch.File("setport.datafile"), *c.portFile);
  // In place before Create(), because a bad port file is reported during creation.
  ScriptedBoxes boxes;
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();

  EXPECT_EQ(client.Addresses(), c.entries);
  EXPECT_EQ(client.ComboBox1->currentText(), c.editText);
  // Loaded entries fill the list without selecting one.
  EXPECT_EQ(client.ComboBox1->currentIndex(), -1);
  EXPECT_EQ(client.Port(), c.port);
  if (c.errorBox) {
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
    // The box names the file to mend.
    EXPECT_EQ(boxes.Shown()[0].text,
              *c.errorBox + QStringLiteral("\nファイル: ") + QtPath(scratch.File("setport.datafile")));
  } else {
    EXPECT_TRUE(boxes.Shown().empty());
  }
  // The rest of creation, the hints, is skipped after a failed conversion.
  EXPECT_EQ(client.ToolButton1->toolTip(),
            c.hintsSet ? QStringLiteral("サーバIPアドレスリストへの追加と、\n通信ポートを設定できる。") : QString());
  EXPECT_EQ(client.BitBtn1->toolTip(), c.hintsSet ? QStringLiteral("ファイルの受信を開始する") : QString());
}

// The addresses are loaded before the port is converted, so the failing cases still have their
// entries while the port stays 1940. Blanks and breaks are not trimmed: "1940\n" fails, and its
// message carries the line break inside the quotes. 70000 is a whole number but gets the range
// message.
INSTANTIATE_TEST_SUITE_P(
    Files, ClientWindowCreation,
    ::testing::Values(
        CreationCase{
            "NoAddressFileIgnoresThePortFile", std::nullopt, "2000", {}, "127.0.0.1", 1940, std::nullopt, true},
        CreationCase{"EmptyAddressFileEmptiesTheBox", "", "2000", {}, "", 2000, std::nullopt, true},
        CreationCase{"EntriesInFileOrderNoneSelected",
                     "127.0.0.1x10.0.0.7x",
                     std::nullopt,
                     {"127.0.0.1", "10.0.0.7"},
                     "",
                     1940,
                     std::nullopt,
                     true},
        CreationCase{"PortFileFailingTheConversion",
                     "127.0.0.1x",
                     "abc",
                     {"127.0.0.1"},
                     "",
                     1940,
                     QStringLiteral("'abc' は整数ではありません"),
                     false},
        CreationCase{"PortFileOutOfRange",
                     "127.0.0.1x",
                     "70000",
                     {"127.0.0.1"},
                     "",
                     1940,
                     QStringLiteral("ポート番号 70000 は使えません（1 から 65535 まで）"),
                     false},
        CreationCase{"PortFileWithALineBreakFails",
                     "",
                     "1940\n",
                     {},
                     "",
                     1940,
                     QStringLiteral("'1940\n' は整数ではありません"),
                     false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ClientWindow, HasTheDesignedControlsTextsAndHints) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();

  EXPECT_EQ(client.Caption(), QStringLiteral("Client"));
  EXPECT_EQ(client.OuterSize(), QSize(458, 513));
  EXPECT_EQ(client.Memo1->geometry(), QRect(0, 200, 449, 257));
  EXPECT_EQ(client.ComboBox1->currentText(), QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(client.CheckBox1->isChecked());
  EXPECT_EQ(client.BitBtn1->text(), QStringLiteral("ファイル受信開始"));
  EXPECT_EQ(client.ComboBox1->toolTip(),
            QStringLiteral("ここには、サーバ側のIPアドレスを指定する。\n又、「設定」からここのリストへ追加できる。"));
  EXPECT_TRUE(client.Memo1->toolTip().isEmpty());
  EXPECT_TRUE(client.N7->isChecked());
  EXPECT_FALSE(client.N6->isChecked());
  EXPECT_TRUE(client.N4->actions().isEmpty());

  // Tab order through the three frames, then the log.
  client.show();
  // Qt reports a focus widget only for the active window, so the Tab walk has to wait for the
  // activation.
  client.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&client));
  EXPECT_EQ(TabChain(client.Edit1, 8),
            (std::vector<QWidget*>{client.Edit1, client.BitBtn2, client.Edit2, client.ComboBox1, client.Edit4,
                                   client.CheckBox1, client.BitBtn1, client.Memo1}));
}

// --- Tool bar and menu ------------------------------------------------------

TEST(ClientWindow, HidingAndShowingTheToolBarTwiceMovesTheFramesOnce) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();
  auto places = [&] {
    return std::vector<QRect>{client.GroupBox1->geometry(), client.GroupBox2->geometry(), client.GroupBox3->geometry(),
                              client.Memo1->geometry()};
  };
  // Taken before the first trigger; the last check compares against it to show that the moves
  // cancel out exactly.
  const std::vector<QRect> design = places();

  // Triggered twice on purpose. A handler that moved the frames on each call, not just on a change
  // of state, would shift them a second time.
  client.N6->trigger();
  client.N6->trigger();
  // The window was never shown, so isVisible() would be false either way; isHidden() tells whether
  // the bar itself was hidden.
  EXPECT_TRUE(client.ToolBar1->isHidden());
  EXPECT_TRUE(client.N6->isChecked());
  EXPECT_FALSE(client.N7->isChecked());
  // The log moves up by 24 and grows by 24: from top 200 and height 257 to top 176 and height 281.
  // Both end at 457.
  EXPECT_EQ(places(), (std::vector<QRect>{QRect(0, 0, 449, 89), QRect(0, 88, 313, 89), QRect(312, 88, 137, 89),
                                          QRect(0, 176, 449, 281)}));
  // The size limits hold the outer size: the log's bottom edge stays put.
  EXPECT_EQ(client.OuterSize(), QSize(458, 513));

  client.N7->trigger();
  client.N7->trigger();
  EXPECT_FALSE(client.ToolBar1->isHidden());
  EXPECT_TRUE(client.N7->isChecked());
  EXPECT_FALSE(client.N6->isChecked());
  EXPECT_EQ(places(), design);
  EXPECT_EQ(client.OuterSize(), QSize(458, 513));
}

TEST(ClientWindow, ToolButtonsTickAndUntickTheCheckBox) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  TClient1& client = windows.Client();
  client.show();
  QTest::mouseClick(client.ToolButton3, Qt::LeftButton);
  EXPECT_FALSE(client.CheckBox1->isChecked());
  EXPECT_FALSE(client.Request().Encrypt);
  // The second click must leave the box unticked: the button sets a state and does not toggle it.
  QTest::mouseClick(client.ToolButton3, Qt::LeftButton);
  EXPECT_FALSE(client.CheckBox1->isChecked());
  QTest::mouseClick(client.ToolButton2, Qt::LeftButton);
  EXPECT_TRUE(client.CheckBox1->isChecked());
  // The request takes its encryption flag from the check box, so the tool buttons steer the next
  // fetch through it.
  EXPECT_TRUE(client.Request().Encrypt);
}

TEST(ClientWindow, CloseItemHidesTheWindow) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  TClient1& client = windows.Client();
  client.show();
  client.N8->trigger();
  EXPECT_FALSE(client.isVisible());
}

// --- The host ---------------------------------------------------------------

TEST(ClientWindow, HostIsTheSelectedEntryElseTheTypedText) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  TClient1& client = windows.Client();
  QComboBox* box = client.ComboBox1;

  // A fresh window: nothing in the list, "127.0.0.1" in the box.
  EXPECT_EQ(client.Host(), QStringLiteral("127.0.0.1"));

  // Entries added from the settings dialog leave the box as it was.
  client.AppendAddress(QStringLiteral("127.0.0.2"));
  client.AppendAddress(QStringLiteral("10.0.0.7"));
  // No entry is selected, so the host still comes from the text in the box.
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(client.Host(), QStringLiteral("127.0.0.1"));

  // Index 1 is the second address appended, 10.0.0.7.
  box->setCurrentIndex(1);
  EXPECT_EQ(client.Host(), QStringLiteral("10.0.0.7"));

  // Typing over a chosen entry makes the typed text the host.
  box->lineEdit()->selectAll();
  // Typing in an editable QComboBox does not by itself move its current index, so an index alone
  // cannot tell Host() that the chosen entry was overwritten. The typed address is in no entry of
  // the list.
  QTest::keyClicks(box->lineEdit(), QStringLiteral("127.0.0.9"));
  EXPECT_EQ(client.Host(), QStringLiteral("127.0.0.9"));

  // Empties the list and the edit text alike, which leaves no host to fall back on.
  client.ClearAddresses();
  EXPECT_EQ(client.Host(), QString());
}

TEST(ClientWindow, WithNoHostAtAllItSaysSoAndConnectsNowhere) {
  ScratchWorkingDirectory scratch;
  ScriptedBoxes boxes;
  ClientWindows windows;
  TClient1& client = windows.Client();
  client.ClearAddresses();
  client.Edit2->setText(QStringLiteral("a.bin"));
  client.BitBtn1->click();
  EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral(
                               "サーバIPが指定されていません。\nリストから選ぶか、サーバIPの欄に入力してください。")});
  // Encryption is ticked by default, yet not even the key generation line is there: the host is
  // checked before any work starts.
  EXPECT_EQ(LogLines(client), QStringList{});
}

// --- Fetches from the server core -------------------------------------------

TEST(ClientWindow, ConnectionRefusedEndsInTheErrorBox) {
  ScratchWorkingDirectory scratch;
  const std::string saved = scratch.Make("saved").string() + "/";
  std::int32_t port = 0;
  {
    // The server is started just to obtain a port number that was free a moment ago. Leaving the
    // block shuts it down, so the connection below is refused.
    InProcessServer gone(saved);
    port = gone.Port();
  }  // nothing listens on the port now
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();
  client.Edit1->setText(QString::fromStdString(saved));
  client.SetPort(port);
  client.Edit2->setText(QStringLiteral("a.bin"));
  // Made after Create(), so it records the boxes of the fetch alone.
  ScriptedBoxes boxes;
  // The click returns when the fetch is over, so the log and the boxes are final on the next line.
  client.BitBtn1->click();

  const QStringList log = LogLines(client);
  // Guards mid() and last() below: two lines of key generation and the connecting line are the
  // least to expect.
  ASSERT_GE(log.size(), 3);
  EXPECT_EQ(log.mid(0, 2),
            (QStringList{QStringLiteral("Under key generation・・・・"), QStringLiteral("End key generation.")}));
  // "Connected." must not follow; the reason of the failure goes to the box, not to the log.
  EXPECT_EQ(log.last(), QStringLiteral("Connecting to 127.0.0.1."));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
  EXPECT_FALSE(boxes.Shown()[0].text.isEmpty());
  // A fetch that never connected leaves no file behind, not even a .part file.
  EXPECT_TRUE(std::filesystem::is_empty(saved));
}

// A CR or LF typed into the file name or the server folder would split a
// request line: the fetch ends in the log before connecting, with no box.
TEST(ClientWindow, LineBreakInARequestTextEndsTheFetchInTheLog) {
  // One text holds the break in the middle (LF), the other at its end (CR). `line` names the field
  // at fault and is the whole log.
  struct Case {
    const char* label;
    QString fileName;
    QString serverFolder;
    QString line;
  };
  const std::vector<Case> cases = {
      {"file name", QStringLiteral("a\nb"), QStringLiteral("/srv/"),
       QStringLiteral("Cannot send the file name: it holds a line break (CR or LF).")},
      {"server folder", QStringLiteral("a"), QStringLiteral("/srv/\r"),
       QStringLiteral("Cannot send the server folder: it holds a line break (CR or LF).")},
  };
  ScratchWorkingDirectory scratch;
  // A real listener outside the loop, so a connection attempted in either case would be noticed by
  // the check after it.
  ListeningPort listening;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // New windows for each case, so that its log starts empty and can be compared as a whole.
    ClientWindows windows;
    windows.Create();
    TClient1& client = windows.Client();
    client.SetPort(listening.Port());
    client.Edit1->setText(QtPath(scratch.Path()) + QLatin1Char('/'));
    client.Edit2->setText(c.fileName);
    client.Edit4->setText(c.serverFolder);
    ScriptedBoxes boxes;
    client.BitBtn1->click();
    // The encryption box is at its ticked default, so the missing key generation lines show that
    // the texts are checked before the keys are made.
    EXPECT_EQ(LogLines(client), QStringList{c.line});
    EXPECT_TRUE(boxes.Shown().empty());
  }
  EXPECT_FALSE(listening.Connected());
}

// An address file over the limit is named in an error box; start-up goes on
// as without an address file (the port file is then not read).
TEST(ClientWindow, OversizedAddressFileIsNamedAndStartUpGoesOn) {
  ScratchWorkingDirectory scratch;
  // One byte over the limit, the smallest size that must be refused.
  WriteFile(scratch.File("setid.datafile"), std::string(kAddressFileLimit + 1, 'x'));
  WriteFile(scratch.File("setport.datafile"), "2000");
  ScriptedBoxes boxes;
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();

  EXPECT_EQ(client.Addresses(), QStringList{});
  EXPECT_EQ(client.ComboBox1->currentText(), QStringLiteral("127.0.0.1"));
  // The 2000 in the port file is not taken over.
  EXPECT_EQ(client.Port(), 1940);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
  EXPECT_TRUE(boxes.Shown()[0].text.contains(QString::fromStdString(scratch.File("setid.datafile"))))
      << boxes.Shown()[0].text.toStdString();
  // The hints are set, so creation ran to its end, unlike after a port file that fails the
  // conversion.
  EXPECT_EQ(client.BitBtn1->toolTip(), QStringLiteral("ファイルの受信を開始する"));
}

// --- A long transfer: no input, progress, cancel ------------------------------

// The client window, shown, set for a plain fetch of `name` from the peer on `port` into `saved`.
TClient1& ShownForPlainFetch(ClientWindows& windows, std::uint16_t port, const std::string& saved,
                             const QString& name) {
  // Create() comes first because it loads the settings; the port and texts set below would
  // otherwise be open to being replaced. The returned reference is good for as long as `windows`
  // lives.
  windows.Create();
  TClient1& client = windows.Client();
  client.SetPort(port);
  client.Edit1->setText(QString::fromStdString(saved));
  client.Edit2->setText(name);
  client.Edit4->setText(QStringLiteral("/srv/"));
  // Encryption is ticked by default and would add key generation and a longer request.
  client.CheckBox1->setChecked(false);
  client.show();
  return client;
}

TEST(ClientWindowLongTransfer, WindowTakesNoInputShowsProgressAndCancels) {
  ScratchWorkingDirectory scratch;
  const std::string saved = scratch.Make("saved").string() + "/";
  const std::string sent = SampleBytes(65536);
  // Sends part of a reply, then holds the connection until the client goes.
  ScriptedPeer peer([&](tcp::socket& socket) {
    // A plain request is read as three lines; the encrypted one further below has five.
    ReadRequest(socket, 3);
    asio::write(socket, asio::buffer(sent));
    char c;
    // The client sends nothing more, so read_some blocks until the client closes the connection
    // and then reports the error that ends the loop.
    asio::error_code error;
    while (!error) socket.read_some(asio::buffer(&c, 1), error);
  });

  ScriptedBoxes boxes;
  ClientWindows windows;
  TClient1& client = ShownForPlainFetch(windows, peer.Port(), saved, QStringLiteral("big.bin"));

  bool typedWhileRunning = false;
  bool closeRefused = false;
  QString figures;
  QTimer poll;
  // The click on the start button does not return until the fetch ends. This timer fires in the
  // event loop that runs meanwhile, which is how the test can act during a fetch.
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    FetchProgress* progress = client.Progress();
    if (progress == nullptr) return;
    // Waits until the whole 65536 bytes are counted. From then on the peer sends nothing, so the
    // figures and the size of the .part file are fixed.
    if (!typedWhileRunning && progress->FiguresText().startsWith(QStringLiteral("65,536 "))) {
      // Keys, clicks and the close box all go nowhere while the fetch runs.
      typedWhileRunning = true;
      QTest::keyClicks(client.Edit2, QStringLiteral("zz"));
      QTest::mouseClick(client.ToolButton2, Qt::LeftButton);
      QTest::mouseClick(client.BitBtn1, Qt::LeftButton);
      // close() returns false when the window refuses the close event; it must also still be on
      // the screen.
      closeRefused = !client.close() && client.isVisible();
    }
    // The bytes may be counted before the progress window is visible, so this step can fall on a
    // later tick than the input above.
    if (typedWhileRunning && progress->isVisible()) {
      // Stopped before the click, so that no further tick cancels again.
      poll.stop();
      figures = progress->FiguresText();
      QTest::mouseClick(progress->CancelButton(), Qt::LeftButton);
    }
  });
  poll.start();
  client.BitBtn1->click();
  // Needed in case the fetch ended without the condition above ever being met.
  poll.stop();
  // The peer's handler returns once the client has closed the connection, so this wait also
  // depends on the cancel having dropped it.
  peer.Join();

  // Without these two flags the checks on the unchanged fields would also pass if the input had
  // never been tried.
  EXPECT_TRUE(typedWhileRunning);
  EXPECT_TRUE(closeRefused);
  EXPECT_EQ(client.Edit2->text(), QStringLiteral("big.bin"));
  // The click on ToolButton2 would have ticked this box.
  EXPECT_FALSE(client.CheckBox1->isChecked());
  EXPECT_TRUE(figures.startsWith(QStringLiteral("65,536 バイト受信")));
  const QStringList log = LogLines(client);
  EXPECT_TRUE(log.contains(QStringLiteral("Cancelled by the user.")));
  // The log says where the bytes went, as the cancel button's hint does.
  EXPECT_EQ(
      log.filter(QStringLiteral("kept")),
      QStringList{
          QStringLiteral("The 65536 bytes received were kept in %1big.bin.part").arg(QString::fromStdString(saved))});
  EXPECT_FALSE(log.contains(QStringLiteral("Success")));
  // Exactly one fetch ran: one "get" line.
  EXPECT_EQ(log.filter(QStringLiteral("get ")).size(), 1);
  EXPECT_TRUE(ReadFile(saved + "big.bin.part") == sent) << "the .part file differs from what was sent";
  // The final name is not used for a partial file.
  EXPECT_FALSE(std::filesystem::exists(saved + "big.bin"));
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_FALSE(client.Fetching());
  EXPECT_TRUE(client.isVisible());
}

TEST(ClientWindowLongTransfer, ACancelBeforeAnyByteSaysNothingWasKept) {
  ScratchWorkingDirectory scratch;
  const std::string saved = scratch.Make("saved").string() + "/";
  ScriptedPeer peer([&](tcp::socket& socket) {
    ReadRequest(socket, 3);
    // The request is read but never answered, so the client is still waiting for its first byte
    // when the cancel comes.
    WaitForClientClose(socket);
  });

  ScriptedBoxes boxes;
  ClientWindows windows;
  TClient1& client = ShownForPlainFetch(windows, peer.Port(), saved, QStringLiteral("slow.bin"));
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // No figures to wait for here: that the window is up is enough to cancel.
    if (FetchProgress* progress = client.Progress(); progress != nullptr && progress->isVisible()) {
      poll.stop();
      progress->Cancel();
    }
  });
  poll.start();
  client.BitBtn1->click();
  peer.Join();

  const QStringList log = LogLines(client);
  EXPECT_TRUE(log.contains(QStringLiteral("Cancelled by the user.")));
  EXPECT_EQ(
      log.last(),
      QStringLiteral("Nothing had been received; no %1slow.bin.part was made.").arg(QString::fromStdString(saved)));
  // The .part file is made on the first bytes received, not when the request goes out.
  EXPECT_FALSE(std::filesystem::exists(saved + "slow.bin.part"));
}

// While the connection is still being made (the server's host drops what is
// sent to it), the progress window shows, centred over the client window
// wherever that stands, and its cancel ends the wait.
TEST(ClientWindowLongTransfer, ProgressShowsWhileConnectingCentredOverTheWindowAndCancels) {
  ScratchWorkingDirectory scratch;
  const std::string saved = scratch.Make("saved").string() + "/";
  FullListenQueue silent;
  ScriptedBoxes boxes;
  ClientWindows windows;
  TClient1& client = ShownForPlainFetch(windows, silent.Port(), saved, QStringLiteral("far.bin"));
  // Moved to an uneven place, so a progress window put at a fixed spot or at the screen's centre
  // would not pass by chance.
  client.move(311, 157);

  QPoint progressCentre;
  QPoint clientCentre;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (FetchProgress* progress = client.Progress(); progress != nullptr && progress->isVisible()) {
      poll.stop();
      // Frame over frame, each as the window system has it.
      progressCentre = progress->frameGeometry().center();
      // Both centres are taken in the same tick, before the cancel, while the two windows are
      // still up.
      clientCentre = client.frameGeometry().center();
      progress->Cancel();
    }
  });
  poll.start();
  client.BitBtn1->click();

  // Still the null point if the timer never found the progress window.
  EXPECT_NE(clientCentre, QPoint());
  // manhattanLength adds the distances in x and y, so one pixel of rounding in each direction, a
  // sum of 2, is still accepted.
  EXPECT_LE((progressCentre - clientCentre).manhattanLength(), 2) << progressCentre.x() << "," << progressCentre.y();
  const QStringList log = LogLines(client);
  // "Connected." is missing between the two lines, so the cancel took effect while the connection
  // was still being made.
  EXPECT_EQ(log.mid(0, 2),
            (QStringList{QStringLiteral("Connecting to 127.0.0.1."), QStringLiteral("Cancelled by the user.")}));
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_FALSE(client.Fetching());
}

// A cancelled encrypted fetch keeps the cipher text, and the log says so.
TEST(ClientWindowLongTransfer, ACancelledEncryptedFetchSaysItKeptCipherText) {
  ScratchWorkingDirectory scratch;
  const std::string saved = scratch.Make("saved").string() + "/";
  std::string sent;
  // 1000 times 4 characters make the 4000 bytes that the figures and the log must report.
  for (int i = 0; i < 1000; ++i) sent += "3123";
  ScriptedPeer peer([&](tcp::socket& socket) {
    ReadRequest(socket, 5);
    asio::write(socket, asio::buffer(sent));
    WaitForClientClose(socket);
  });
  ScriptedBoxes boxes;
  ClientWindows windows;
  TClient1& client = ShownForPlainFetch(windows, peer.Port(), saved, QStringLiteral("secret.bin"));
  // The helper has unticked the box for a plain fetch; this turns encryption on again before the
  // start.
  client.CheckBox1->setChecked(true);
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    FetchProgress* progress = client.Progress();
    // Waiting for "4,000" makes sure that all the peer sent has been counted before the cancel.
    // The window groups the digits, while the log line writes 4000.
    if (progress != nullptr && progress->isVisible() &&
        progress->CipherFiguresText().contains(QStringLiteral("4,000"))) {
      poll.stop();
      progress->Cancel();
    }
  });
  poll.start();
  client.BitBtn1->click();
  peer.Join();

  EXPECT_EQ(LogLines(client).last(),
            QStringLiteral("The 4000 bytes of cipher text received were kept in %1secret.bin.part")
                .arg(QString::fromStdString(saved)));
  // The kept file holds the bytes just as they were sent; nothing is decrypted after a cancel.
  EXPECT_TRUE(ReadFile(saved + "secret.bin.part") == sent);
}

TEST(FetchProgressFigures, BytesAndRatesAsShown) {
  struct Row {
    std::uint64_t bytes;
    const char* text;
  };
  // 999 and 1000 stand on either side of the first comma, and the last number needs three of them.
  for (const Row& row :
       {Row{0, "0"}, Row{999, "999"}, Row{1000, "1,000"}, Row{65536, "65,536"}, Row{1234567890, "1,234,567,890"}}) {
    EXPECT_EQ(FetchProgress::GroupedDigits(row.bytes), QString::fromUtf8(row.text));
  }
  struct Rate {
    double perSecond;
    const char* text;
  };
  // The units step by 1024, not 1000: 1023 is still shown in bytes, 1536 / 1024 gives 1.5 KB. A
  // whole 150 KB appears without a decimal.
  for (const Rate& rate : {Rate{0, "0 バイト/秒"}, Rate{1023, "1023 バイト/秒"}, Rate{1536, "1.5 KB/秒"},
                           Rate{150.0 * 1024, "150 KB/秒"}, Rate{2.5 * 1024 * 1024, "2.5 MB/秒"}}) {
    EXPECT_EQ(FetchProgress::RateText(rate.perSecond), QString::fromUtf8(rate.text));
  }
}

TEST(FetchProgressFigures, AnEncryptedFetchShowsTheFileBytesWithTheCipherTextBeside) {
  // Filled in before the two windows are made and declared ahead of them, so it outlives both. The
  // two byte counts differ on purpose, to show which one each text uses.
  FetchProgress::Counters counters;
  counters.fileBytes = 1234;
  counters.receivedBytes = 8330;
  // The third argument tells an encrypted fetch from a plain one; the empty lambda takes the place
  // of the cancel action, which this test does not use.
  FetchProgress plain(nullptr, counters, false, [] {});
  FetchProgress encrypted(nullptr, counters, true, [] {});
  plain.Start();
  encrypted.Start();
  EXPECT_TRUE(plain.FiguresText().startsWith(QStringLiteral("1,234 バイト受信"))) << plain.FiguresText().toStdString();
  // Empty although receivedBytes is 8330: a plain fetch has no cipher text to report.
  EXPECT_EQ(plain.CipherFiguresText(), QString());
  EXPECT_TRUE(encrypted.FiguresText().startsWith(QStringLiteral("1,234 バイト受信")));
  EXPECT_EQ(encrypted.CipherFiguresText(), QStringLiteral("暗号文 8,330 バイト受信"));
  plain.Finish();
  encrypted.Finish();
}

}  // namespace
}  // namespace lumivo::client::testing
