// The client window on real widgets: creation from the settings files, the
// tool bar and menu, the host it picks, and whole fetches from the server core
// running in this process, with the log, the boxes, progress and cancel.
#include "core/client/settings_files.h"
#include "desktop/client/fetch_progress.h"

#include "desktop/ui/event_loop.h"
#include "desktop/ui/input_simulation.h"
#include "desktop/ui/timer.h"

#include <cstdlib>
#include <optional>

#include "client_windows_fixture.h"

namespace lumivo::client::testing {
namespace {

using ui::BoxKind;
using ui::ScriptedBoxes;

// The controls that Tab visits from `first` on, as the user meets them.
std::vector<ui::Control*> TabChain(ui::Control* first, int count) {
  // Focus is recorded before each key press, so the chain starts with `first` itself, and where
  // the last Tab lands is not recorded.
  first->SetFocus();
  std::vector<ui::Control*> chain;
  for (int i = 0; i < count; ++i) {
    chain.push_back(ui::FocusedControl());
    ui::PressKey(ui::Key::Tab);
  }
  return chain;
}

// --- Creation -------------------------------------------------------------

struct CreationCase {
  const char* name;
  std::optional<std::string> addressFile;
  std::optional<std::string> portFile;
  std::vector<std::string> entries;
  std::string editText;
  std::int32_t port;
  // The first part of the expected text only; the test appends the line that names the port file.
  std::optional<std::string> errorBox;
  // False where creation stops at a failed port conversion, before it reaches the hints.
  bool hintsSet;
};

class ClientWindowCreation : public ::testing::TestWithParam<CreationCase> {};

// The files must be written before Create(), which reads them from the working directory that the
// scratch object provides.
TEST_P(ClientWindowCreation, LoadsTheSettingsFilesOfTheWorkingDirectory) {
  const CreationCase& c = GetParam();
  ScratchWorkingDirectory scratch;
  if (c.addressFile) WriteFile(scratch.File("setid.datafile"), *c.addressFile);
  if (c.portFile) WriteFile(scratch.File("setport.datafile"), *c.portFile);
  // In place before Create(), because a failed conversion shows its box during creation.
  ScriptedBoxes boxes;
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();

  EXPECT_EQ(client.Addresses(), c.entries);
  EXPECT_EQ(client.ComboBox1->Text(), c.editText);
  // Loading the list selects nothing, even when the file has entries.
  EXPECT_EQ(client.ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(client.Port().Number(), c.port);
  if (c.errorBox) {
    // An ASSERT, since the lines below index the first box and must not run without one.
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
    // The box names the file to mend.
    EXPECT_EQ(boxes.Shown()[0].text,
              *c.errorBox + std::string("\nファイル: ") + UiPath(scratch.File("setport.datafile")));
  } else {
    EXPECT_TRUE(boxes.Shown().empty());
  }
  // The rest of creation, the hints, is skipped after a failed conversion.
  EXPECT_EQ(client.ToolButton1->Hint(),
            c.hintsSet ? std::string("サーバIPアドレスリストへの追加と、\n通信ポートを設定できる。") : std::string());
  EXPECT_EQ(client.BitBtn1->Hint(), c.hintsSet ? std::string("ファイルの受信を開始する") : std::string());
}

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
                     std::string("'abc' は整数ではありません"),
                     false},
        CreationCase{"PortFileOutOfRange",
                     "127.0.0.1x",
                     "70000",
                     {"127.0.0.1"},
                     "",
                     1940,
                     std::string("ポート番号 70000 は使えません（1 から 65535 まで）"),
                     false},
        CreationCase{"PortFileWithALineBreakFails",
                     "",
                     "1940\n",
                     {},
                     "",
                     1940,
                     std::string("'1940\n' は整数ではありません"),
                     false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ClientWindow, HasTheDesignedControlsTextsAndHints) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();

  EXPECT_EQ(client.Caption(), std::string("Client"));
  // The outer size includes the window's frame, while the bounds of the log below are relative to
  // the client area.
  EXPECT_EQ(client.OuterSize(), (ui::Size{458, 513}));
  EXPECT_EQ(client.Memo1->BoundsRect(), (ui::Rect{0, 200, 449, 257}));
  EXPECT_EQ(client.ComboBox1->Text(), std::string("127.0.0.1"));
  EXPECT_TRUE(client.CheckBox1->Checked());
  EXPECT_EQ(client.BitBtn1->Caption(), std::string("ファイル受信開始"));
  EXPECT_EQ(client.ComboBox1->Hint(),
            std::string("ここには、サーバ側のIPアドレスを指定する。\n又、「設定」からここのリストへ追加できる。"));
  EXPECT_TRUE(client.Memo1->Hint().empty());
  EXPECT_TRUE(client.N7->Checked());
  EXPECT_FALSE(client.N6->Checked());
  EXPECT_TRUE(client.N4->Controls().empty());

  // Tab order through the three frames, then the log.
  ASSERT_TRUE(ui::OpenAndActivate(client));
  // Eight stops starting at Edit1. The window has to be active first, as keyboard focus depends on
  // it.
  EXPECT_EQ(TabChain(client.Edit1, 8),
            (std::vector<ui::Control*>{client.Edit1, client.BitBtn2, client.Edit2, client.ComboBox1, client.Edit4,
                                       client.CheckBox1, client.BitBtn1, client.Memo1}));
}

// --- Tool bar and menu ------------------------------------------------------

TEST(ClientWindow, HidingAndShowingTheToolBarTwiceMovesTheFramesOnce) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();
  // Reads the current bounds at each call, so the same lambda serves for the design, the hidden
  // and the restored state.
  auto places = [&] {
    return std::vector<ui::Rect>{client.GroupBox1->BoundsRect(), client.GroupBox2->BoundsRect(),
                                 client.GroupBox3->BoundsRect(), client.Memo1->BoundsRect()};
  };
  const std::vector<ui::Rect> design = places();

  // The second click repeats a choice already made; if the handler moved the frames on each click,
  // they would end up shifted twice.
  client.N6->Click();
  client.N6->Click();
  EXPECT_FALSE(client.ToolBar1->Visible());
  EXPECT_TRUE(client.N6->Checked());
  EXPECT_FALSE(client.N7->Checked());
  // The log moves up by 24, from top 200 to 176, and grows by 24, from height 257 to 281, so its
  // bottom edge is 457 both times.
  EXPECT_EQ(places(), (std::vector<ui::Rect>{ui::Rect{0, 0, 449, 89}, ui::Rect{0, 88, 313, 89},
                                             ui::Rect{312, 88, 137, 89}, ui::Rect{0, 176, 449, 281}}));
  // The size limits hold the outer size: the log's bottom edge stays put.
  EXPECT_EQ(client.OuterSize(), (ui::Size{458, 513}));

  client.N7->Click();
  client.N7->Click();
  EXPECT_TRUE(client.ToolBar1->Visible());
  EXPECT_TRUE(client.N7->Checked());
  EXPECT_FALSE(client.N6->Checked());
  // Showing the bar must undo the move exactly, or repeated hiding and showing would let the
  // frames drift.
  EXPECT_EQ(places(), design);
  EXPECT_EQ(client.OuterSize(), (ui::Size{458, 513}));
}

// The buttons set the box to a fixed state and do not toggle it: ToolButton3 clicked twice leaves
// it unticked. Request() follows the box, so the buttons decide whether the next fetch is
// encrypted.
TEST(ClientWindow, ToolButtonsTickAndUntickTheCheckBox) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  TClient1& client = windows.Client();
  client.Show();
  (client.ToolButton3)->Click();
  EXPECT_FALSE(client.CheckBox1->Checked());
  EXPECT_FALSE(client.Request().Encrypt);
  (client.ToolButton3)->Click();
  EXPECT_FALSE(client.CheckBox1->Checked());
  (client.ToolButton2)->Click();
  EXPECT_TRUE(client.CheckBox1->Checked());
  EXPECT_TRUE(client.Request().Encrypt);
}

// A secure fetch asks for the plain reply inside TLS: while its item is
// checked, nothing sets the RSA box, whose tick waits for the item's uncheck.
TEST(ClientWindow, TheSecureItemTurnsOverAndTheRsaControlsFollowIt) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  TClient1& client = windows.Client();
  client.Show();
  EXPECT_FALSE(client.SecureChosen());
  EXPECT_FALSE(client.Request().Secure);
  // Each pass clicks the item once. The values are the states expected after that click, starting
  // from unchecked, and the third pass shows that the item can be turned on again.
  for (const bool secure : {true, false, true}) {
    SCOPED_TRACE(secure ? "checked" : "unchecked");
    client.N9->Click();
    EXPECT_EQ(client.SecureChosen(), secure);
    EXPECT_EQ(client.N9->Checked(), secure);
    // The request carries its TLS part as an optional, present exactly while the item is checked.
    EXPECT_EQ(client.Request().Secure.has_value(), secure);
    // The list type is spelled out because a check box and tool buttons have no common type that a
    // braced list could deduce.
    for (const ui::Control* control :
         std::initializer_list<const ui::Control*>{client.CheckBox1, client.ToolButton2, client.ToolButton3}) {
      EXPECT_EQ(control->Enabled(), !secure);
    }
    // The tick survives while the box is disabled, so unchecking the item brings back the earlier
    // choice.
    EXPECT_TRUE(client.CheckBox1->Checked());
  }
}

TEST(ClientWindow, CloseItemHidesTheWindow) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  TClient1& client = windows.Client();
  client.Show();
  client.N8->Click();
  EXPECT_FALSE(client.Visible());
}

// --- The host ---------------------------------------------------------------

TEST(ClientWindow, HostIsTheSelectedEntryElseTheTypedText) {
  ScratchWorkingDirectory scratch;
  ClientWindows windows;
  TClient1& client = windows.Client();
  ui::ComboBox* box = client.ComboBox1;

  // A fresh window: nothing in the list, "127.0.0.1" in the box.
  EXPECT_EQ(client.Host(), std::string("127.0.0.1"));

  // Entries added from the settings dialog leave the box as it was.
  client.AppendAddress(std::string("127.0.0.2"));
  client.AppendAddress(std::string("10.0.0.7"));
  // Appending does not select, so the host is still the text in the box and not one of the new
  // entries.
  EXPECT_EQ(box->ItemIndex(), -1);
  EXPECT_EQ(client.Host(), std::string("127.0.0.1"));

  // Index 1 is the second address appended, as the list keeps the order of the calls.
  box->SetItemIndex(1);
  EXPECT_EQ(client.Host(), std::string("10.0.0.7"));

  // Typing over a chosen entry makes the typed text the host.
  box->SetText("");
  ui::TypeText(*box, "127.0.0.9");
  // The typed address is not in the list, so this value can come only from the box's text and not
  // from the entry chosen before.
  EXPECT_EQ(client.Host(), std::string("127.0.0.9"));

  // Clearing the list empties the box's text too, which leaves no host at all; the next test
  // starts from this state.
  client.ClearAddresses();
  EXPECT_EQ(client.Host(), std::string());
}

TEST(ClientWindow, WithNoHostAtAllItSaysSoAndConnectsNowhere) {
  ScratchWorkingDirectory scratch;
  ScriptedBoxes boxes;
  ClientWindows windows;
  TClient1& client = windows.Client();
  client.ClearAddresses();
  client.Edit2->SetText(std::string("a.bin"));
  client.BitBtn1->Click();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string(
                               "サーバIPが指定されていません。\nリストから選ぶか、サーバIPの欄に入力してください。")});
  // An empty log means the fetch stopped before its first step: there is no connecting line and no
  // key generation line.
  EXPECT_EQ(LogLines(client), std::vector<std::string>{});
}

// --- Fetches from the server core -------------------------------------------

TEST(ClientWindow, ConnectionRefusedEndsInTheErrorBox) {
  ScratchWorkingDirectory scratch;
  const std::string saved = scratch.Make("saved").string() + "/";
  // Holds a placeholder until the server below has been given its real port.
  protocol::Port port = protocol::Port::Default();
  {
    // The system picks a free port for this server, and leaving the block stops it. The port
    // number is then known but closed, so connecting to it is refused.
    InProcessServer gone(saved);
    port = gone.Port();
  }  // nothing listens on the port now
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();
  client.Edit1->SetText(saved);
  client.SetPort(port);
  client.Edit2->SetText(std::string("a.bin"));
  ScriptedBoxes boxes;
  client.BitBtn1->Click();

  const std::vector<std::string> log = LogLines(client);
  // Two key lines and the connecting line are the least this fetch logs, and the checks below
  // index into them.
  ASSERT_GE(log.size(), 3);
  EXPECT_EQ(
      std::vector<std::string>(log.begin(), log.begin() + 2),
      (std::vector<std::string>{std::string("Under key generation・・・・"), std::string("End key generation.")}));
  // The log breaks off at the attempt, with no "Connected." and no disconnect lines; the failure
  // itself is told in the box.
  EXPECT_EQ(log.back(), std::string("Connecting to 127.0.0.1."));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
  EXPECT_FALSE(boxes.Shown()[0].text.empty());
  // A refused fetch leaves nothing behind in the folder, not even an empty .part file.
  EXPECT_TRUE(std::filesystem::is_empty(saved));
}

// A CR or LF typed into the file name or the server folder would split a
// request line: the fetch ends in the log before connecting, with no box.
TEST(ClientWindow, LineBreakInARequestTextEndsTheFetchInTheLog) {
  struct Case {
    const char* label;
    std::string fileName;
    std::string serverFolder;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"file name", std::string("a\nb"), std::string("/srv/"),
       std::string("Cannot send the file name: it holds a line break (CR or LF).")},
      {"server folder", std::string("a"), std::string("/srv/\r"),
       std::string("Cannot send the server folder: it holds a line break (CR or LF).")},
  };
  ScratchWorkingDirectory scratch;
  // One listener serves both cases, so the single check after the loop covers them together.
  ListeningPort listening;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClientWindows windows;
    windows.Create();
    TClient1& client = windows.Client();
    client.SetPort(protocol::Port::FromSocket(listening.Port()));
    client.Edit1->SetText(UiPath(scratch.Path()) + '/');
    client.Edit2->SetText(c.fileName);
    client.Edit4->SetText(c.serverFolder);
    ScriptedBoxes boxes;
    client.BitBtn1->Click();
    // This is the whole log. Encryption is ticked by design, yet no key generation line appears,
    // so the texts are checked before any key is made.
    EXPECT_EQ(LogLines(client), std::vector<std::string>{c.line});
    EXPECT_TRUE(boxes.Shown().empty());
  }
  // The port was really listening, so a client that tried to connect would have been noticed.
  EXPECT_FALSE(listening.Connected());
}

// An address file over the limit is named in an error box; start-up goes on
// as without an address file (the port file is then not read).
TEST(ClientWindow, OversizedAddressFileIsNamedAndStartUpGoesOn) {
  ScratchWorkingDirectory scratch;
  // One byte over the limit, the smallest size that is refused.
  WriteFile(scratch.File("setid.datafile"), std::string(kAddressFileLimit + 1, 'x'));
  WriteFile(scratch.File("setport.datafile"), "2000");
  ScriptedBoxes boxes;
  ClientWindows windows;
  windows.Create();
  TClient1& client = windows.Client();

  EXPECT_EQ(client.Addresses(), std::vector<std::string>{});
  EXPECT_EQ(client.ComboBox1->Text(), std::string("127.0.0.1"));
  // The port file says 2000, so 1940 shows that it was not read.
  EXPECT_EQ(client.Port().Number(), 1940);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
  EXPECT_NE(boxes.Shown()[0].text.find(scratch.File("setid.datafile")), std::string::npos) << boxes.Shown()[0].text;
  // The hints are set at the end of creation, so their presence shows that creation ran on after
  // the box. A failed port conversion, by contrast, skips them.
  EXPECT_EQ(client.BitBtn1->Hint(), std::string("ファイルの受信を開始する"));
}

// --- A long transfer: no input, progress, cancel ------------------------------

// The client window, shown, set for a plain fetch of `name` from the peer on `port` into `saved`.
TClient1& ShownForPlainFetch(ClientWindows& windows, std::uint16_t port, const std::string& saved,
                             const std::string& name) {
  // Creation comes first, so that the settings it loads do not replace the values set here. The
  // returned reference points into `windows`, which must outlive it.
  windows.Create();
  TClient1& client = windows.Client();
  client.SetPort(protocol::Port::FromSocket(port));
  client.Edit1->SetText(saved);
  client.Edit2->SetText(name);
  client.Edit4->SetText(std::string("/srv/"));
  // The box is ticked by design, so it has to be cleared for a plain fetch. A test that wants
  // encryption ticks it again after this call.
  client.CheckBox1->SetChecked(false);
  client.Show();
  return client;
}

TEST(ClientWindowLongTransfer, WindowTakesNoInputShowsProgressAndCancels) {
  ScratchWorkingDirectory scratch;
  const std::string saved = scratch.Make("saved").string() + "/";
  const std::string sent = SampleBytes(65536);
  // Sends part of a reply, then holds the connection until the client goes.
  ScriptedPeer peer([&](tcp::socket& socket) {
    // The request is taken in before any reply is sent. The plain tests pass 3 here, the encrypted
    // one 5.
    ReadRequest(socket, 3);
    asio::write(socket, asio::buffer(sent));
    // Reading blocks until the client closes the connection. Returning earlier would end the
    // reply, and the fetch would finish by itself instead of being cancelled.
    char c;
    asio::error_code error;
    while (!error) socket.read_some(asio::buffer(&c, 1), error);
  });

  ScriptedBoxes boxes;
  ClientWindows windows;
  TClient1& client = ShownForPlainFetch(windows, peer.Port(), saved, std::string("big.bin"));

  bool typedWhileRunning = false;
  bool closeRefused = false;
  std::string figures;
  // The click that starts the fetch returns only when the fetch is over, so whatever has to happen
  // during it is done from a timer, which the event loop keeps serving meanwhile.
  ui::Timer poll;
  poll.SetInterval(10);
  poll.OnTimer = [&] {
    // There is no progress object until the fetch has got that far, so early ticks just return.
    FetchProgress* progress = client.Progress();
    if (progress == nullptr) return;
    // Waits until all 65,536 bytes are counted, which fixes the size of the .part file and the
    // figure in the log checked below. The trailing space keeps a longer number from matching.
    if (!typedWhileRunning && StartsWith(progress->FiguresText(), "65,536 ")) {
      // Keys, clicks and the close box all go nowhere while the fetch runs.
      typedWhileRunning = true;
      ui::TypeText(*client.Edit2, "zz");
      ui::ClickWithMouse(*client.ToolButton2);
      ui::ClickWithMouse(*client.BitBtn1);
      // Close() has to report the refusal and the window has to stay on screen; either one alone
      // would not be enough.
      closeRefused = !client.Close() && client.Visible();
    }
    // The bytes may all be counted before the progress window shows, so this can become true on a
    // later tick than the input above.
    if (typedWhileRunning && progress->Visible()) {
      poll.Stop();
      // Copied before the cancel click, since the progress object belongs to the running fetch and
      // cannot be relied on afterwards.
      figures = progress->FiguresText();
      ui::ClickWithMouse(*progress->CancelButton());
    }
  };
  poll.Start();
  client.BitBtn1->Click();
  // Covers the case where the fetch ended before the handler stopped the timer.
  poll.Stop();
  // The peer's thread ends once the client has closed the connection, so this returns only after a
  // real disconnect.
  peer.Join();

  EXPECT_TRUE(typedWhileRunning);
  EXPECT_TRUE(closeRefused);
  // Had the keys arrived, "zz" would have changed this text; had the click on ToolButton2 arrived,
  // the box below would be ticked.
  EXPECT_EQ(client.Edit2->Text(), std::string("big.bin"));
  EXPECT_FALSE(client.CheckBox1->Checked());
  EXPECT_TRUE(StartsWith(figures, "65,536 バイト受信")) << figures;
  const std::vector<std::string> log = LogLines(client);
  EXPECT_TRUE(Has(log, std::string("Cancelled by the user.")));
  // The log says where the bytes went, as the cancel button's hint does.
  EXPECT_EQ(Containing(log, "kept"),
            std::vector<std::string>{"The 65536 bytes received were kept in " + saved + "big.bin.part"});
  EXPECT_FALSE(Has(log, std::string("Success")));
  // Exactly one fetch ran: one "get" line.
  EXPECT_EQ(Containing(log, "get ").size(), 1u);
  EXPECT_TRUE(ReadFile(saved + "big.bin.part") == sent) << "the .part file differs from what was sent";
  // The final name appears only for a complete file; a cancelled fetch leaves its bytes under the
  // .part name.
  EXPECT_FALSE(std::filesystem::exists(saved + "big.bin"));
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_FALSE(client.Fetching());
  EXPECT_TRUE(client.Visible());
}

TEST(ClientWindowLongTransfer, ACancelBeforeAnyByteSaysNothingWasKept) {
  ScratchWorkingDirectory scratch;
  const std::string saved = scratch.Make("saved").string() + "/";
  // Takes the request and never answers, so the client is connected and waiting with zero bytes
  // when the cancel comes.
  ScriptedPeer peer([&](tcp::socket& socket) {
    ReadRequest(socket, 3);
    WaitForClientClose(socket);
  });

  ScriptedBoxes boxes;
  ClientWindows windows;
  TClient1& client = ShownForPlainFetch(windows, peer.Port(), saved, std::string("slow.bin"));
  ui::Timer poll;
  poll.SetInterval(10);
  poll.OnTimer = [&] {
    // Waiting for the window to be visible makes this a cancel the user could have given.
    if (FetchProgress* progress = client.Progress(); progress != nullptr && progress->Visible()) {
      poll.Stop();
      progress->Cancel();
    }
  };
  poll.Start();
  client.BitBtn1->Click();
  peer.Join();

  const std::vector<std::string> log = LogLines(client);
  EXPECT_TRUE(Has(log, std::string("Cancelled by the user.")));
  // The path is named even though no file was made, so the log cannot be read as if something were
  // left there.
  EXPECT_EQ(log.back(), "Nothing had been received; no " + saved + "slow.bin.part was made.");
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
  TClient1& client = ShownForPlainFetch(windows, silent.Port(), saved, std::string("far.bin"));
  // Moves the window to an uneven spot, so that a progress window centred on the screen would not
  // pass by chance.
  client.MoveTo(311, 157);

  ui::Rect progressFrame;
  ui::Rect clientFrame;
  ui::Timer poll;
  poll.SetInterval(10);
  poll.OnTimer = [&] {
    if (FetchProgress* progress = client.Progress(); progress != nullptr && progress->Visible()) {
      poll.Stop();
      // Frame over frame, each as the window system has it.
      progressFrame = progress->FrameRect();
      clientFrame = client.FrameRect();
      progress->Cancel();
    }
  };
  poll.Start();
  client.BitBtn1->Click();

  // If the timer never caught the progress window, both frames would still be empty and their
  // centres would agree at zero. This stops such a run from passing.
  ASSERT_FALSE(clientFrame.Empty());
  // Centre against centre, in half pixels.
  const int dx = (2 * progressFrame.left + progressFrame.width) - (2 * clientFrame.left + clientFrame.width);
  const int dy = (2 * progressFrame.top + progressFrame.height) - (2 * clientFrame.top + clientFrame.height);
  // Doubling avoids halves: a frame at left 311 with width 458 has its centre at 2 * 311 + 458 =
  // 1080 half pixels, that is 540 pixels. The limit of 4 allows two whole pixels in total over
  // both axes, enough for rounding when the sizes differ by an odd number.
  EXPECT_LE(std::abs(dx) + std::abs(dy), 4) << dx << "," << dy;
  const std::vector<std::string> log = LogLines(client);
  // No "Connected." stands between the two lines, so the cancel ended the wait for the connection
  // itself.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2),
            (std::vector<std::string>{std::string("Connecting to 127.0.0.1."), std::string("Cancelled by the user.")}));
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_FALSE(client.Fetching());
}

// A cancelled encrypted fetch keeps the cipher text, and the log says so.
TEST(ClientWindowLongTransfer, ACancelledEncryptedFetchSaysItKeptCipherText) {
  ScratchWorkingDirectory scratch;
  const std::string saved = scratch.Make("saved").string() + "/";
  std::string sent;
  // 1000 times four characters makes the 4000 bytes named in the log line below.
  for (int i = 0; i < 1000; ++i) sent += "3123";
  ScriptedPeer peer([&](tcp::socket& socket) {
    ReadRequest(socket, 5);
    asio::write(socket, asio::buffer(sent));
    WaitForClientClose(socket);
  });
  ScriptedBoxes boxes;
  ClientWindows windows;
  TClient1& client = ShownForPlainFetch(windows, peer.Port(), saved, std::string("secret.bin"));
  // Must follow the helper, which unticks the box.
  client.CheckBox1->SetChecked(true);
  ui::Timer poll;
  poll.SetInterval(10);
  poll.OnTimer = [&] {
    FetchProgress* progress = client.Progress();
    // Searches within the text because the figure stands after a label. Waiting for "4,000" means
    // everything sent has been counted, so the number in the log is exact.
    if (progress != nullptr && progress->Visible() &&
        progress->CipherFiguresText().find("4,000") != std::string::npos) {
      poll.Stop();
      progress->Cancel();
    }
  };
  poll.Start();
  client.BitBtn1->Click();
  peer.Join();

  EXPECT_EQ(LogLines(client).back(),
            "The 4000 bytes of cipher text received were kept in " + saved + "secret.bin.part");
  // The file holds the bytes just as they came over the wire; a cancelled fetch does not decrypt
  // what it has.
  EXPECT_TRUE(ReadFile(saved + "secret.bin.part") == sent);
}

TEST(FetchProgressFigures, BytesAndRatesAsShown) {
  struct Row {
    std::uint64_t bytes;
    const char* text;
  };
  // 999 and 1000 lie on either side of the first separator. Groups are counted from the right, so
  // 1234567890 starts with a single digit.
  for (const Row& row :
       {Row{0, "0"}, Row{999, "999"}, Row{1000, "1,000"}, Row{65536, "65,536"}, Row{1234567890, "1,234,567,890"}}) {
    EXPECT_EQ(FetchProgress::GroupedDigits(row.bytes), std::string(row.text));
  }
  struct Rate {
    double perSecond;
    const char* text;
  };
  // Units step by 1024: 1023 stays in bytes, and 1536 / 1024 gives 1.5 KB. 150 KB is shown without
  // a decimal, 2.5 MB with one.
  for (const Rate& rate : {Rate{0, "0 バイト/秒"}, Rate{1023, "1023 バイト/秒"}, Rate{1536, "1.5 KB/秒"},
                           Rate{150.0 * 1024, "150 KB/秒"}, Rate{2.5 * 1024 * 1024, "2.5 MB/秒"}}) {
    EXPECT_EQ(FetchProgress::RateText(rate.perSecond), std::string(rate.text));
  }
}

TEST(FetchProgressFigures, AnEncryptedFetchShowsTheFileBytesWithTheCipherTextBeside) {
  // Two different counts, so that a window showing the wrong one is caught: 1234 bytes of file and
  // 8330 bytes received.
  FetchProgress::Counters counters;
  counters.fileBytes = 1234;
  counters.receivedBytes = 8330;
  // No owner window and an empty cancel action; the two objects differ only in the flag for an
  // encrypted fetch.
  FetchProgress plain(nullptr, counters, false, [] {});
  FetchProgress encrypted(nullptr, counters, true, [] {});
  plain.Start();
  encrypted.Start();
  EXPECT_TRUE(StartsWith(plain.FiguresText(), "1,234 バイト受信")) << plain.FiguresText();
  // A plain fetch leaves the second figure empty although the received count is not zero.
  EXPECT_EQ(plain.CipherFiguresText(), std::string());
  EXPECT_TRUE(StartsWith(encrypted.FiguresText(), "1,234 バイト受信"));
  EXPECT_EQ(encrypted.CipherFiguresText(), std::string("暗号文 8,330 バイト受信"));
  plain.Finish();
  encrypted.Finish();
}

}  // namespace
}  // namespace lumivo::client::testing
