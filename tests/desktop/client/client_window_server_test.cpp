// Whole fetches from the client window against the server core running in
// this process: the log in the order of the fetch, plain and encrypted, and
// the empty-reply box holding the fetch until it is dismissed.
#include "desktop/ui/event_loop.h"

#include <chrono>

#include "client_windows_fixture.h"

namespace lumivo::client::testing {
namespace {

using ui::ScriptedBoxes;

// Each test gets its own server on a free port, two scratch folders and the client windows pointed
// at them. Members are destroyed in reverse order of declaration: the windows go first, then the
// server stops, and the scratch folder goes last.
class ClientWindowFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    served_ = scratch_.Make("served").string() + "/";
    saved_ = scratch_.Make("saved").string() + "/";
    server_ = std::make_unique<InProcessServer>(served_);
    // Creation loads the settings, port included, so it runs before the port and the fields are
    // set; the server's free port then replaces the one creation left.
    windows_.Create();
    TClient1& client = windows_.Client();
    client.SetPort(server_->Port());
    client.Edit1->SetText(saved_);
    client.Edit4->SetText(served_);
  }

  // The expected log is the key lines for an encrypted fetch, five connection lines, then `end`.
  // The "get" line names the folder the file is saved in, not the served one.
  std::vector<std::string> ExpectedLog(const std::string& name, bool encrypted,
                                       const std::vector<std::string>& end) const {
    std::vector<std::string> log;
    if (encrypted) log = {"Under key generation・・・・", "End key generation."};
    for (const std::string& line : {std::string("Connecting to 127.0.0.1."), std::string("Connected."),
                                    "get " + saved_ + name + " from 127.0.0.1",
                                    std::string("Disconnecting from 127.0.0.1."), std::string("Not connected.")}) {
      log.push_back(line);
    }
    log.insert(log.end(), end.begin(), end.end());
    return log;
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
  client.Edit2->SetText(std::string("a.bin"));
  client.Show();

  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    // Fresh boxes and a cleared log for each pass, so the encrypted pass is not judged by what the
    // plain one left.
    ScriptedBoxes boxes;
    client.Memo1->Clear();
    (encrypted ? client.ToolButton2 : client.ToolButton3)->Click();
    (client.BitBtn1)->Click();

    std::vector<std::string> end;
    if (encrypted) end = {"Under Decryption・・・・", "Decryption end."};
    end.push_back("Success");
    EXPECT_EQ(LogLines(client), ExpectedLog("a.bin", encrypted, end));
    EXPECT_TRUE(boxes.Shown().empty());
    // Comparing inside EXPECT_TRUE keeps 100,000 bytes out of the failure message.
    EXPECT_TRUE(ReadFile(saved_ + "a.bin") == bytes) << "the file differs from the one served";
    EXPECT_FALSE(client.Fetching());
    EXPECT_TRUE(client.Enabled());
  }
  EXPECT_NE(client.PubExp(), 0);
}

TEST_F(ClientWindowFetch, EmptyReplyBoxHoldsTheFetchUntilDismissed) {
  TClient1& client = windows_.Client();
  client.Edit2->SetText(std::string("missing.bin"));
  (client.ToolButton3)->Click();

  std::string boxText;
  std::vector<std::string> logWhileShown;
  bool fetchingWhileShown = false;
  std::vector<std::string> logAfterAWhile;
  ScriptedBoxes boxes;
  // Runs while the box is up, the one moment at which this state can be seen. The captured
  // variables are declared before `boxes`, so they outlive the handler.
  boxes.onShow = [&](const ui::ShownBox& box) {
    boxText = box.text;
    logWhileShown = LogLines(client);
    fetchingWhileShown = client.Fetching();
    // The worker waits for the box: nothing more reaches the log meanwhile.
    ui::ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    logAfterAWhile = LogLines(client);
  };  // returning dismisses it
  client.BitBtn1->Click();

  EXPECT_EQ(boxText, std::string("No that file.\nThat a file is not found or it is 0 byte."));
  // With no closing lines the expected log stops at "Not connected.": the connection is already
  // over when the box appears.
  EXPECT_EQ(logWhileShown, ExpectedLog("missing.bin", false, {}));
  EXPECT_TRUE(fetchingWhileShown);
  EXPECT_EQ(logAfterAWhile, logWhileShown);
  // No "Success", and nothing else after the box.
  EXPECT_EQ(LogLines(client), logWhileShown);
  EXPECT_FALSE(client.Fetching());
}

}  // namespace
}  // namespace lumivo::client::testing
