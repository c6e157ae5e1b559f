// The server window driven through its real controls: starting and stopping
// with both pairs of buttons, closing, a start that cannot bind, the tool bar,
// and requests served over real sockets while it listens.
#include "server/server_window.h"

#include "platform/net/tcp_server.h"
#include "server/server_settings_dialog.h"
#include "server_gui_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lumivo::server {
namespace {

using testing::FreePort;
using testing::Lines;
using testing::ProcessEventsUntil;
using testing::QtPath;
using testing::TestClient;

// The first three are lines of the log in Memo1; the last two are texts of message boxes.
const QString kNoListening = QStringLiteral("No listening state.");
const QString kListening = QStringLiteral("Listening state.");
const QString kEnd = QStringLiteral("Listening end.");
const QString kStarted = QStringLiteral("リスニング開始しました");
const QString kStopped = QStringLiteral("リスニング終了しました");

// SetUp shows the window bound to the loopback address and a port picked for this test; the
// settings form is there because the permitted folder is changed through its box.
class ServerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application_.CreateForms();
    window_ = application_.forms().Server1;
    settings_ = application_.forms().Sersetf;
    port_ = FreePort();
    window_->SetBindingAddress("127.0.0.1");
    window_->SetBindingPort(port_);
    window_->show();
  }

  void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // Start buttons enabled, stop buttons disabled, or the other way round.
  void ExpectListeningButtons(bool listening, const char* where) {
    EXPECT_EQ(window_->BitBtn1->isEnabled(), !listening) << where;
    EXPECT_EQ(window_->ToolButton1->isEnabled(), !listening) << where;
    EXPECT_EQ(window_->BitBtn2->isEnabled(), listening) << where;
    EXPECT_EQ(window_->ToolButton2->isEnabled(), listening) << where;
  }

  // Serves the scratch folder: it becomes the permitted folder.
  QString ShareScratch() {
    const QString folder = QtPath(scratch_.Path()) + QLatin1Char('/');
    // Changing the text is enough to set the permitted folder; no apply click is needed. The
    // folder ends in a slash because a file's path is formed by appending its name.
    settings_->Edit1->setText(folder);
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
  EXPECT_EQ(Lines(window_->Memo1), QStringList{kNoListening});
  ExpectListeningButtons(false, "after creation");
  EXPECT_EQ(window_->ToolButton1->toolTip(), QStringLiteral("リスニング状態を開始する。"));
  EXPECT_EQ(window_->ToolButton2->toolTip(), QStringLiteral("リスニング状態を終了する。"));
  EXPECT_EQ(window_->ToolButton3->toolTip(), QStringLiteral("受信許可フォルダと\n待受けポート番号を\n設定できる。"));
  // The tool bar's buttons from the left: start, settings, stop.
  const auto buttons = window_->ToolBar1->findChildren<QToolButton*>();
  // findChildren does not order by position, so the buttons are sorted by x. Hidden ones are
  // dropped first, as a QToolBar also owns an extension button that is not one of the three.
  std::vector<QToolButton*> byPlace(buttons.begin(), buttons.end());
  std::erase_if(byPlace, [](QToolButton* b) { return !b->isVisible(); });
  std::sort(byPlace.begin(), byPlace.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  EXPECT_EQ(byPlace, (std::vector<QToolButton*>{window_->ToolButton1, window_->ToolButton3, window_->ToolButton2}));
}

TEST_F(ServerWindowTest, StartAndStopWithEitherPairOfButtons) {
  // The expected log differs by stop button: BitBtn2 has written the end line by the time its box
  // opens, ToolButton2 writes it after the box.
  struct Case {
    const char* name;
    QAbstractButton* start;
    QAbstractButton* stop;
    // The log while the stop's message box is open.
    QStringList atStopBox;
  };
  const Case cases[] = {
      {"BitBtn1, BitBtn2", window_->BitBtn1, window_->BitBtn2, {kNoListening, kListening, kEnd}},
      {"ToolButton1, ToolButton2", window_->ToolButton1, window_->ToolButton2, {kNoListening, kListening}},
      {"BitBtn1, ToolButton2", window_->BitBtn1, window_->ToolButton2, {kNoListening, kListening}},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    QStringList atStartBox;
    QStringList atStopBox;
    bool servingDuringStartBox = false;
    // The handler runs while a box is up, which is when these in-between states can be seen. The
    // references stay valid as both clicks happen in this pass.
    boxes_.onShow = [&](const ui::ShownBox& box) {
      if (box.text == kStarted) {
        atStartBox = Lines(window_->Memo1);
        servingDuringStartBox = window_->IdTCPServer1().IsListening();
      }
      if (box.text == kStopped) atStopBox = Lines(window_->Memo1);
    };

    Click(c.start);
    // By the time the start box opens the server is already listening, but its log line is still
    // to come.
    EXPECT_TRUE(servingDuringStartBox) << c.name;
    EXPECT_EQ(atStartBox, QStringList{kNoListening}) << c.name;
    ExpectListeningButtons(true, c.name);
    // A real connection, not just the window's flag.
    EXPECT_NO_THROW(TestClient probe(port_)) << c.name;

    Click(c.stop);
    EXPECT_EQ(atStopBox, c.atStopBox) << c.name;
    EXPECT_EQ(Lines(window_->Memo1), (QStringList{kNoListening, kListening, kEnd, kNoListening})) << c.name;
    EXPECT_EQ(boxes_.Texts(), (std::vector<QString>{kStarted, kStopped})) << c.name;
    ExpectListeningButtons(false, c.name);
    EXPECT_FALSE(window_->IdTCPServer1().IsListening()) << c.name;

    // Closed and opened again, as from the launcher: a one-line log.
    window_->close();
    // Without the reset on closing, the next case would start with four lines instead of one and
    // fail at atStartBox.
    window_->show();
  }
}

TEST_F(ServerWindowTest, ClosingStopsListeningAndLeavesOneLine) {
  // Listening: the stop's box, then the log is reset.
  Click(window_->BitBtn1);
  boxes_.Clear();
  QStringList atBox;
  boxes_.onShow = [&](const ui::ShownBox&) { atBox = Lines(window_->Memo1); };
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(window_->IdTCPServer1().IsListening());
  EXPECT_EQ(boxes_.Texts(), std::vector<QString>{kStopped});
  EXPECT_EQ(atBox, (QStringList{kNoListening, kListening, kEnd}));
  EXPECT_EQ(Lines(window_->Memo1), QStringList{kNoListening});
  ExpectListeningButtons(false, "closed while listening");

  // Not listening: no box; whatever the user typed into the log goes too.
  window_->show();
  boxes_.Clear();
  window_->Memo1->appendPlainText(QStringLiteral("a note"));
  window_->N3->trigger();  // "閉じる"
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(boxes_.Shown().empty());
  EXPECT_EQ(Lines(window_->Memo1), QStringList{kNoListening});
}

TEST_F(ServerWindowTest, AStartThatCannotListenShowsTheErrorAndChangesNothing) {
  asio::io_context io;
  // The acceptor listens through the whole loop, so port_ itself is the row for a port in use.
  asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), port_});  // the port is taken
  struct Case {
    // Wider than a port, since in 16 bits 70000 would become 4464 and look valid.
    std::int32_t port;
    QString error;
  };
  const Case cases[] = {
      {port_, QStringLiteral("Could not bind socket. Address and port are already in use.")},
      {0, QStringLiteral("Could not bind socket. Port 0 is not between 1 and 65535.")},
      {70000, QStringLiteral("Could not bind socket. Port 70000 is not between 1 and 65535.")},
      {-1, QStringLiteral("Could not bind socket. Port -1 is not between 1 and 65535.")},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    window_->SetBindingPort(c.port);
    // Both start buttons are tried for each port, hence the two boxes expected below.
    for (QAbstractButton* start :
         {static_cast<QAbstractButton*>(window_->BitBtn1), static_cast<QAbstractButton*>(window_->ToolButton1)}) {
      Click(start);
    }
    ASSERT_EQ(boxes_.Shown().size(), 2u) << c.port;
    for (const ui::ShownBox& box : boxes_.Shown()) {
      EXPECT_EQ(box.kind, ui::BoxKind::Error) << c.port;
      EXPECT_EQ(box.text, c.error);
    }
    // The log gains no line and the buttons keep their state: a failed start must leave the window
    // ready for another try.
    EXPECT_EQ(Lines(window_->Memo1), QStringList{kNoListening}) << c.port;
    ExpectListeningButtons(false, "after a failed start");
    EXPECT_FALSE(window_->IdTCPServer1().IsListening());
  }

  // Once the port is free the user can try again.
  holder.close();
  // The loop left the port at -1, so it has to be set back before the retry.
  window_->SetBindingPort(port_);
  boxes_.Clear();
  Click(window_->BitBtn1);
  EXPECT_EQ(boxes_.Texts(), std::vector<QString>{kStarted});
  ExpectListeningButtons(true, "after a retry");
}

// Each menu entry is triggered twice: a second move would shift the controls by 64 instead of 32,
// which the exact positions would reveal.
TEST_F(ServerWindowTest, HidingTheToolBarTwiceMovesTheControlsOnce) {
  // The log must stay at index 3, where the height check below looks for it.
  const std::vector<QWidget*> moved{window_->GroupBox1, window_->GroupBox2, window_->GroupBox3, window_->Memo1};
  auto places = [&] {
    std::vector<QRect> rects;
    for (QWidget* w : moved) rects.push_back(w->geometry());
    return rects;
  };
  const std::vector<QRect> designed = places();
  const QSize client = window_->ClientSize();

  window_->N5->trigger();
  window_->N5->trigger();
  EXPECT_FALSE(window_->ToolBar1->isVisibleTo(window_));
  EXPECT_TRUE(window_->N5->isChecked());
  EXPECT_FALSE(window_->N6->isChecked());
  const std::vector<QRect> hidden = places();
  for (std::size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(hidden[i].topLeft(), designed[i].topLeft() - QPoint(0, 32)) << i;
  }
  // The log grows into the freed rows; the limits keep the window's height.
  EXPECT_EQ(hidden[3].height(), designed[3].height() + 32);
  EXPECT_EQ(window_->ClientSize().height(), client.height());

  window_->N6->trigger();
  window_->N6->trigger();
  EXPECT_TRUE(window_->ToolBar1->isVisibleTo(window_));
  EXPECT_TRUE(window_->N6->isChecked());
  EXPECT_FALSE(window_->N5->isChecked());
  // Showing the bar again must restore these rectangles exactly, or repeated switching would let
  // the layout drift.
  EXPECT_EQ(places(), designed);
  EXPECT_EQ(window_->ClientSize(), client);
}

TEST_F(ServerWindowTest, ServesARealRequestAndShowsItInTheLogAndLabels) {
  const QString folder = ShareScratch();
  const std::string content = "hello from the server window\n";
  // The temporary stream closes at the end of this statement, so the content is in the file before
  // the request is sent.
  std::ofstream(scratch_.File("hello.txt"), std::ios::binary) << content;
  Click(window_->BitBtn1);

  const std::string path = folder.toStdString() + "hello.txt";
  // This client keeps its end open after the reply: the stop below must not
  // wait for it.
  TestClient client(port_);
  // Permitted folder, 0 for the file as it is, then the file's path.
  client.Send(folder.toStdString() + "\r\n0\r\n" + path + "\r\n");
  EXPECT_EQ(client.ReadUntilClose().bytes, content);

  const QString sending = QStringLiteral("Sending %1bytes").arg(content.size());
  // The reply can arrive before the log shows it, so the event loop runs until the size line
  // appears. That line is the last of the request, so the full comparison that follows is stable.
  ASSERT_TRUE(ProcessEventsUntil([&] { return Lines(window_->Memo1).contains(sending); }));
  EXPECT_EQ(Lines(window_->Memo1),
            (QStringList{kNoListening, kListening, QStringLiteral("The demand was received from 127.0.0.1"),
                         QStringLiteral("Sending %1 to 127.0.0.1").arg(QString::fromStdString(path)), sending}));
  EXPECT_EQ(window_->Label1->text(), QString::fromStdString(path));
  EXPECT_EQ(window_->Label2->text(), QString::number(content.size()));
  // The label must be wide enough for the whole path in its own font, or the end of a long path
  // would be cut off.
  EXPECT_GE(window_->Label1->width(), QFontMetrics(window_->Label1->font()).horizontalAdvance(window_->Label1->text()));

  // A refused request leaves no trace, and the labels keep the latest request.
  {
    TestClient refused(port_);
    refused.Send("/elsewhere/\r\n0\r\n/elsewhere/x\r\n");
    EXPECT_EQ(refused.ReadUntilClose().bytes, "");
  }
  Click(window_->BitBtn2);
  // Five lines from before plus the end line and the closing no-listening line; a trace of the
  // refused request would make it more.
  EXPECT_EQ(Lines(window_->Memo1).size(), 7);
  EXPECT_EQ(window_->Label2->text(), QString::number(content.size()));

  // The labels outlive closing and reopening the window.
  window_->close();
  window_->show();
  EXPECT_EQ(window_->Label1->text(), QString::fromStdString(path));
}

TEST_F(ServerWindowTest, StopWhileALargeFileIsBeingSentReturnsAndResetsIt) {
  const QString folder = ShareScratch();
  constexpr std::uintmax_t kSize = 256u << 20;  // far more than the sockets buffer
  const std::string big = scratch_.File("big.bin");
  std::ofstream(big).close();
  // Growing an empty file sets its size without writing the content, and the new part reads as
  // zeros.
  std::filesystem::resize_file(big, kSize);
  Click(window_->BitBtn1);

  TestClient client(port_);
  client.Send(folder.toStdString() + "\n0\n" + folder.toStdString() + "big.bin\n");
  // Stops after 65536 bytes with the connection open; since the client then reads nothing, the
  // server's send cannot finish.
  const std::string first = client.ReadUntilClose(std::chrono::seconds(10), 65536).bytes;  // the send is under way
  ASSERT_EQ(first.size(), 65536u);
  // Two lines from the start and two from the request, so the request's lines are in the log
  // before the stop adds its own.
  ASSERT_TRUE(ProcessEventsUntil([&] { return Lines(window_->Memo1).size() >= 4; }));

  // The client reads no more: the stop resets its connection and returns
  // within its deadline.
  Click(window_->BitBtn2);
  EXPECT_FALSE(window_->IdTCPServer1().IsListening());
  EXPECT_EQ(window_->IdTCPServer1().ConnectionCount(), 0u);
  const lumivo::testing::Reply rest = client.ReadUntilClose();
  EXPECT_TRUE(rest.closed);
  EXPECT_EQ(rest.endError, ECONNRESET) << "a cut reply must not end like a whole one";
  // Bytes already buffered can still arrive, so the total is checked to fall short of the file,
  // not to equal the first part.
  EXPECT_LT(first.size() + rest.bytes.size(), kSize);
  // Lines of the request come before those of the stop; nothing after them.
  const QStringList lines = Lines(window_->Memo1);
  EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{kEnd, kNoListening}));
  EXPECT_TRUE(lines.contains(QStringLiteral("The demand was received from 127.0.0.1")));
  // Delivers events still queued; a log line posted late by the cut request would show up here and
  // change the log.
  QCoreApplication::processEvents();
  EXPECT_EQ(Lines(window_->Memo1), lines);
}

}  // namespace
}  // namespace lumivo::server
