// The server window driven through its real controls: starting and stopping
// with both pairs of buttons, closing, a start that cannot bind, the tool bar,
// and requests served over real sockets while it listens.
#include "desktop/server/server_window.h"

#include "core/platform/net/tcp_server.h"
#include "core/platform/text/control_bytes.h"
#include "desktop/server/server_settings_dialog.h"
#include "desktop/ui/input_simulation.h"
#include "server_gui_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumivo::server {
namespace {

using testing::FreePort;
using testing::Has;
using testing::Lines;
using testing::ProcessEventsUntil;
using testing::TestClient;
using testing::UiPath;

const std::string kNoListening = std::string("No listening state.");
const std::string kListening = std::string("Listening state.");
const std::string kEnd = std::string("Listening end.");
const std::string kStarted = std::string("リスニング開始しました");
const std::string kStopped = std::string("リスニング終了しました");

class ServerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.CreateForms();
    window_ = application_.forms().Server1;
    settings_ = application_.forms().Sersetf;
    port_ = FreePort();
    window_->SetBindingAddress("127.0.0.1");
    window_->SetBindingPort(protocol::Port::FromSocket(port_));
    // A folder of the test's own: no start asks about the designed one (the
    // test of that question sets it back).
    ShareScratch();
    window_->Show();
  }

  void Click(ui::Control* button) { ui::ClickWithMouse(*button); }

  // Start buttons enabled, stop buttons disabled, or the other way round.
  void ExpectListeningButtons(bool listening, const char* where) {
    EXPECT_EQ(window_->BitBtn1->Enabled(), !listening) << where;
    EXPECT_EQ(window_->ToolButton1->Enabled(), !listening) << where;
    EXPECT_EQ(window_->BitBtn2->Enabled(), listening) << where;
    EXPECT_EQ(window_->ToolButton2->Enabled(), listening) << where;
  }

  // Serves the scratch folder: it becomes the permitted folder.
  std::string ShareScratch() {
    const std::string folder = testing::FolderText(scratch_.Path());
    settings_->Edit1->SetText(folder);
    return folder;
  }

  testing::ScratchFolder scratch_;
  testing::WorkingDirectoryGuard workingDirectory_;
  ui::ScriptedBoxes boxes_;
  app::Application application_;
  TServer1* window_ = nullptr;
  TSersetf* settings_ = nullptr;
  std::uint16_t port_ = 0;
};

TEST_F(ServerWindowTest, CreationLeavesTheLogTheStopButtonsAndTheHints) {
  EXPECT_EQ(Lines(window_->Memo1), std::vector<std::string>{kNoListening});
  ExpectListeningButtons(false, "after creation");
  EXPECT_EQ(window_->ToolButton1->Hint(), std::string("リスニング状態を開始する。"));
  EXPECT_EQ(window_->ToolButton2->Hint(), std::string("リスニング状態を終了する。"));
  EXPECT_EQ(window_->ToolButton3->Hint(), std::string("受信許可フォルダと\n待受けポート番号を\n設定できる。"));
  // The tool bar's buttons from the left: start, settings, stop.
  std::vector<ui::Control*> byPlace = window_->ToolBar1->Controls();
  std::sort(byPlace.begin(), byPlace.end(), [](auto* a, auto* b) { return a->Left() < b->Left(); });
  EXPECT_EQ(byPlace, (std::vector<ui::Control*>{window_->ToolButton1, window_->ToolButton3, window_->ToolButton2}));
}

TEST_F(ServerWindowTest, StartAndStopWithEitherPairOfButtons) {
  struct Case {
    const char* name;
    ui::Control* start;
    ui::Control* stop;
    // The log while the stop's message box is open.
    std::vector<std::string> atStopBox;
  };
  const Case cases[] = {
      {"BitBtn1, BitBtn2", window_->BitBtn1, window_->BitBtn2, {kNoListening, kListening, kEnd}},
      {"ToolButton1, ToolButton2", window_->ToolButton1, window_->ToolButton2, {kNoListening, kListening}},
      {"BitBtn1, ToolButton2", window_->BitBtn1, window_->ToolButton2, {kNoListening, kListening}},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    std::vector<std::string> atStartBox;
    std::vector<std::string> atStopBox;
    bool servingDuringStartBox = false;
    boxes_.onShow = [&](const ui::ShownBox& box) {
      if (box.text == kStarted) {
        atStartBox = Lines(window_->Memo1);
        servingDuringStartBox = window_->IdTCPServer1().IsListening();
      }
      if (box.text == kStopped) atStopBox = Lines(window_->Memo1);
    };

    Click(c.start);
    EXPECT_TRUE(servingDuringStartBox) << c.name;
    EXPECT_EQ(atStartBox, std::vector<std::string>{kNoListening}) << c.name;
    ExpectListeningButtons(true, c.name);
    EXPECT_NO_THROW(TestClient probe(port_)) << c.name;

    Click(c.stop);
    EXPECT_EQ(atStopBox, c.atStopBox) << c.name;
    EXPECT_EQ(Lines(window_->Memo1), (std::vector<std::string>{kNoListening, kListening, kEnd, kNoListening}))
        << c.name;
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{kStarted, kStopped})) << c.name;
    ExpectListeningButtons(false, c.name);
    EXPECT_FALSE(window_->IdTCPServer1().IsListening()) << c.name;

    // Closed and opened again, as from the launcher: a one-line log.
    window_->Close();
    window_->Show();
  }
}

// The designed folder "e:\" is the root of a real drive on many Windows
// machines: a start with it asks, naming it, and serves nothing unless the user
// agrees; once agreed, or chosen by applying the settings, it is not asked again.
TEST_F(ServerWindowTest, AStartWithTheDesignedFolderAsksBeforeServingIt) {
  const std::string question = std::string(
      "受信許可フォルダが最初の設定「e:\\」のままです。\n"
      "このフォルダの中のファイルを、接続してきただれにでも送信します。\n\n"
      "リスニング状態を開始していいですか？");
  settings_->Edit1->SetText(std::string(kInitialPermittedFolder));

  for (ui::Control* start : std::vector<ui::Control*>{window_->BitBtn1, window_->ToolButton1}) {
    boxes_.Clear();
    boxes_.AnswerNext(false);
    Click(start);
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].kind, ui::BoxKind::Confirmation);
    EXPECT_EQ(boxes_.Shown()[0].text, question);
    EXPECT_FALSE(window_->IdTCPServer1().IsListening());
    EXPECT_THROW(TestClient{port_}, std::system_error);
    ExpectListeningButtons(false, "after a cancelled start");
    EXPECT_EQ(Lines(window_->Memo1), std::vector<std::string>{kNoListening});
  }

  boxes_.Clear();
  Click(window_->BitBtn1);
  EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{question, kStarted}));
  EXPECT_TRUE(window_->IdTCPServer1().IsListening());
  Click(window_->BitBtn2);
  boxes_.Clear();
  Click(window_->BitBtn1);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{kStarted});
  Click(window_->BitBtn2);
}

TEST_F(ServerWindowTest, TheDesignedFolderAppliedInTheSettingsIsChosen) {
  if (fs::kSeparator != '\\') {
    GTEST_SKIP() << "here the designed folder lacks the separator that applying wants";
  }
  settings_->Edit1->SetText(std::string(kInitialPermittedFolder));
  settings_->Edit2->SetText(std::to_string(port_));
  settings_->BitBtn5->Click();  // "設定", answered OK
  boxes_.Clear();
  Click(window_->BitBtn1);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{kStarted});
  EXPECT_TRUE(window_->IdTCPServer1().IsListening());
  Click(window_->BitBtn2);
}

TEST_F(ServerWindowTest, ClosingStopsListeningAndLeavesOneLine) {
  // Listening: the stop's box, then the log is reset.
  Click(window_->BitBtn1);
  boxes_.Clear();
  std::vector<std::string> atBox;
  boxes_.onShow = [&](const ui::ShownBox&) { atBox = Lines(window_->Memo1); };
  window_->Close();
  EXPECT_FALSE(window_->Visible());
  EXPECT_FALSE(window_->IdTCPServer1().IsListening());
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{kStopped});
  EXPECT_EQ(atBox, (std::vector<std::string>{kNoListening, kListening, kEnd}));
  EXPECT_EQ(Lines(window_->Memo1), std::vector<std::string>{kNoListening});
  ExpectListeningButtons(false, "closed while listening");

  // Not listening: no box; whatever the user typed into the log goes too.
  window_->Show();
  boxes_.Clear();
  window_->Memo1->Append(std::string("a note"));
  window_->N3->Click();  // "閉じる"
  EXPECT_FALSE(window_->Visible());
  EXPECT_TRUE(boxes_.Shown().empty());
  EXPECT_EQ(Lines(window_->Memo1), std::vector<std::string>{kNoListening});
}

TEST_F(ServerWindowTest, AStartThatCannotListenShowsTheErrorAndChangesNothing) {
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), port_});  // the port is taken
  struct Case {
    std::uint16_t port;
    std::string error;
  };
  const Case cases[] = {
      {port_, std::string("Could not bind socket. Address and port are already in use.")},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    window_->SetBindingPort(protocol::Port::FromSocket(c.port));
    for (ui::Control* start : std::vector<ui::Control*>{window_->BitBtn1, window_->ToolButton1}) {
      Click(start);
    }
    ASSERT_EQ(boxes_.Shown().size(), 2u) << c.port;
    for (const ui::ShownBox& box : boxes_.Shown()) {
      EXPECT_EQ(box.kind, ui::BoxKind::Error) << c.port;
      EXPECT_EQ(box.text, c.error);
    }
    EXPECT_EQ(Lines(window_->Memo1), std::vector<std::string>{kNoListening}) << c.port;
    ExpectListeningButtons(false, "after a failed start");
    EXPECT_FALSE(window_->IdTCPServer1().IsListening());
  }

  // Once the port is free the user can try again.
  holder.close();
  window_->SetBindingPort(protocol::Port::FromSocket(port_));
  boxes_.Clear();
  Click(window_->BitBtn1);
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{kStarted});
  ExpectListeningButtons(true, "after a retry");
}

TEST_F(ServerWindowTest, HidingTheToolBarTwiceMovesTheControlsOnce) {
  const std::vector<ui::Control*> moved{window_->GroupBox1, window_->GroupBox2, window_->GroupBox3, window_->Memo1};
  auto places = [&] {
    std::vector<ui::Rect> rects;
    for (ui::Control* w : moved) rects.push_back(w->BoundsRect());
    return rects;
  };
  const std::vector<ui::Rect> designed = places();
  const ui::Size client = window_->ClientSize();

  window_->N5->Click();
  window_->N5->Click();
  EXPECT_FALSE(window_->ToolBar1->Visible());
  EXPECT_TRUE(window_->N5->Checked());
  EXPECT_FALSE(window_->N6->Checked());
  const std::vector<ui::Rect> hidden = places();
  for (std::size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(hidden[i].left, designed[i].left) << i;
    EXPECT_EQ(hidden[i].top, designed[i].top - 32) << i;
  }
  // The log grows into the freed rows; the limits keep the window's height.
  EXPECT_EQ(hidden[3].height, designed[3].height + 32);
  EXPECT_EQ(window_->ClientSize().height, client.height);

  window_->N6->Click();
  window_->N6->Click();
  EXPECT_TRUE(window_->ToolBar1->Visible());
  EXPECT_TRUE(window_->N6->Checked());
  EXPECT_FALSE(window_->N5->Checked());
  EXPECT_EQ(places(), designed);
  EXPECT_EQ(window_->ClientSize(), client);
}

TEST_F(ServerWindowTest, ServesARealRequestAndShowsItInTheLogAndLabels) {
  const std::string folder = ShareScratch();
  const std::string content = "hello from the server window\n";
  std::ofstream(scratch_.Path() / "hello.txt", std::ios::binary) << content;
  Click(window_->BitBtn1);

  const std::string path = folder + "hello.txt";
  // As the window shows a path from the network: a backslash that reads as the
  // start of an escape (a Windows folder such as "\users") is doubled.
  const std::string shown = text::EscapeControlBytes(path);
  // This client keeps its end open after the reply: the stop below must not
  // wait for it.
  TestClient client(port_);
  client.Send(folder + "\r\n0\r\n" + path + "\r\n");
  EXPECT_EQ(client.ReadUntilClose().bytes, content);

  const std::string sending = "Sending " + std::to_string(content.size()) + "bytes";
  ASSERT_TRUE(ProcessEventsUntil([&] { return Has(Lines(window_->Memo1), sending); }));
  EXPECT_EQ(Lines(window_->Memo1),
            (std::vector<std::string>{kNoListening, kListening, std::string("The demand was received from 127.0.0.1"),
                                      "Sending " + shown + " to 127.0.0.1", sending}));
  EXPECT_EQ(window_->Label1->Caption(), shown);
  EXPECT_EQ(window_->Label2->Caption(), std::to_string(content.size()));

  // A refused request leaves no trace, and the labels keep the latest request.
  {
    TestClient refused(port_);
    refused.Send("/elsewhere/\r\n0\r\n/elsewhere/x\r\n");
    EXPECT_EQ(refused.ReadUntilClose().bytes, "");
  }
  Click(window_->BitBtn2);
  EXPECT_EQ(Lines(window_->Memo1).size(), 7u);
  EXPECT_EQ(window_->Label2->Caption(), std::to_string(content.size()));

  // The labels outlive closing and reopening the window.
  window_->Close();
  window_->Show();
  EXPECT_EQ(window_->Label1->Caption(), shown);
}

#ifdef _WIN32
// A file that another program holds open without sharing it cannot be sent:
// the reply is empty, as for a missing file, and the log says why.
TEST_F(ServerWindowTest, AFileHeldWithoutSharingIsExplainedInTheLog) {
  const std::string folder = ShareScratch();
  const std::filesystem::path held = scratch_.Path() / "held.txt";
  std::ofstream(held, std::ios::binary) << "in use";
  const HANDLE holder =
      ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  Click(window_->BitBtn1);
  const std::string path = folder + "held.txt";
  {
    TestClient client(port_);
    client.Send(folder + "\r\n0\r\n" + path + "\r\n");
    EXPECT_EQ(client.ReadUntilClose().bytes, "");
  }
  const std::string why = text::ShownInLog(path) + " is held open by another program: nothing was sent.";
  EXPECT_TRUE(ProcessEventsUntil([&] { return Has(Lines(window_->Memo1), why); })) << window_->Memo1->Text();
  ::CloseHandle(holder);
  Click(window_->BitBtn2);
}
#endif

TEST_F(ServerWindowTest, StopWhileALargeFileIsBeingSentReturnsAndResetsIt) {
  const std::string folder = ShareScratch();
  constexpr std::uintmax_t kSize = 256u << 20;  // far more than the sockets buffer
  const std::filesystem::path big = scratch_.Path() / "big.bin";
  std::ofstream(big).close();
  std::filesystem::resize_file(big, kSize);
  Click(window_->BitBtn1);

  TestClient client(port_);
  client.Send(folder + "\n0\n" + folder + "big.bin\n");
  const std::string first = client.ReadUntilClose(std::chrono::seconds(10), 65536).bytes;  // the send is under way
  ASSERT_EQ(first.size(), 65536u);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Lines(window_->Memo1).size() >= 4; }));

  // The client reads no more: the stop resets its connection and returns
  // within its deadline.
  Click(window_->BitBtn2);
  EXPECT_FALSE(window_->IdTCPServer1().IsListening());
  EXPECT_EQ(window_->IdTCPServer1().ConnectionCount(), 0u);
  const testing::Reply rest = client.ReadUntilClose();
  EXPECT_TRUE(rest.closed);
#ifdef _WIN32
  // wine hands a Windows program a peer's reset as an end of file (a reset
  // from a Windows socket under wine, read by one under wine, ends so too);
  // scripts/test-windows-serve sees the server's reset from a Linux client.
#else
  EXPECT_TRUE(rest.reset) << "a cut reply must not end like a whole one: " << rest.end;
#endif
  EXPECT_LT(first.size() + rest.bytes.size(), kSize);
  // Lines of the request come before those of the stop; nothing after them.
  const std::vector<std::string> lines = Lines(window_->Memo1);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{kEnd, kNoListening}));
  EXPECT_TRUE(Has(lines, "The demand was received from 127.0.0.1"));
  ui::ProcessEvents();
  EXPECT_EQ(Lines(window_->Memo1), lines);
}

}  // namespace
}  // namespace lumivo::server
