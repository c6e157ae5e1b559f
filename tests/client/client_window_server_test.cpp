// Whole fetches from the client window against the server core running in
// this process: the log in the order of the fetch, plain and encrypted, and
// the empty-reply box holding the fetch until it is dismissed.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "client_windows_fixture.h"

namespace lumivo::client::testing {
namespace {

using ui::ScriptedBoxes;

class ClientWindowFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    served_ = scratch_.Make("served").string() + "/";
    saved_ = scratch_.Make("saved").string() + "/";
    server_ = std::make_unique<InProcessServer>(served_);
    windows_.Create();
    TClient1& client = windows_.Client();
    client.SetPort(server_->Port());
    client.Edit1->setText(QString::fromStdString(saved_));
    client.Edit4->setText(QString::fromStdString(served_));
  }

  QStringList ExpectedLog(const std::string& name, bool encrypted, const QStringList& end) const {
    QStringList log;
    if (encrypted) log << QStringLiteral("Under key generation・・・・") << QStringLiteral("End key generation.");
    log << QStringLiteral("Connecting to 127.0.0.1.") << QStringLiteral("Connected.")
        << QString::fromStdString("get " + saved_ + name + " from 127.0.0.1")
        << QStringLiteral("Disconnecting from 127.0.0.1.") << QStringLiteral("Not connected.");
    return log + end;
  }

  ScratchWorkingDirectory scratch_;
  std::string served_;
  std::string saved_;
  std::unique_ptr<InProcessServer> server_;
  ClientWindows windows_;
};

TEST_F(ClientWindowFetch, PlainAndEncryptedFetchesLogEveryStepInOrder) {
  TClient1& client = windows_.Client();
  const std::string bytes = SampleBytes(100'000);
  WriteFile(served_ + "a.bin", bytes);
  client.Edit2->setText(QStringLiteral("a.bin"));
  client.show();

  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    ScriptedBoxes boxes;
    client.Memo1->clear();
    QTest::mouseClick(encrypted ? client.ToolButton2 : client.ToolButton3, Qt::LeftButton);
    QTest::mouseClick(client.BitBtn1, Qt::LeftButton);

    QStringList end;
    if (encrypted) end << QStringLiteral("Under Decryption・・・・") << QStringLiteral("Decryption end.");
    end << QStringLiteral("Success");
    EXPECT_EQ(LogLines(client), ExpectedLog("a.bin", encrypted, end));
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_TRUE(ReadFile(saved_ + "a.bin") == bytes) << "the file differs from the one served";
    EXPECT_FALSE(client.Fetching());
    EXPECT_TRUE(client.isEnabled());
  }
  EXPECT_NE(client.PubExp(), 0);
}

// Runs `act` on the first message box that comes up, from inside its loop,
// as long as the returned watch lives.
std::unique_ptr<QTimer> WhenBoxShows(std::function<void(QMessageBox&)> act) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(5);
  QObject::connect(timer.get(), &QTimer::timeout, [watch = timer.get(), act] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box != nullptr && box->isVisible()) {
        watch->stop();
        act(*box);
        return;
      }
    }
  });
  timer->start();
  return timer;
}

TEST_F(ClientWindowFetch, EmptyReplyBoxHoldsTheFetchUntilDismissed) {
  TClient1& client = windows_.Client();
  client.Edit2->setText(QStringLiteral("missing.bin"));
  QTest::mouseClick(client.ToolButton3, Qt::LeftButton);

  QString boxText;
  QStringList logWhileShown;
  bool fetchingWhileShown = false;
  QStringList logAfterAWhile;
  const auto watch = WhenBoxShows([&](QMessageBox& box) {
    boxText = box.text();
    logWhileShown = LogLines(client);
    fetchingWhileShown = client.Fetching();
    // The worker waits for the box: nothing more reaches the log meanwhile.
    QTest::qWait(300);
    logAfterAWhile = LogLines(client);
    box.defaultButton()->click();  // the one OK button
  });
  client.BitBtn1->click();

  EXPECT_EQ(boxText, QStringLiteral("No that file.\nThat a file is not found or it is 0 byte."));
  EXPECT_EQ(logWhileShown, ExpectedLog("missing.bin", false, {}));
  EXPECT_TRUE(fetchingWhileShown);
  EXPECT_EQ(logAfterAWhile, logWhileShown);
  // No "Success", and nothing else after the box.
  EXPECT_EQ(LogLines(client), logWhileShown);
  EXPECT_FALSE(client.Fetching());
}

}  // namespace
}  // namespace lumivo::client::testing
