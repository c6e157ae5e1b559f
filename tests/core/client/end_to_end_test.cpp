// Whole transfers between the real server core and the fetch on 127.0.0.1,
// plain and encrypted: the log, and what ends up on disk.
#include "core/client/fetch.h"
#include "core/client/fetch_fixture.h"
#include "core/platform/fs/utf8_path.h"
#include "core/platform/net/tcp_server.h"
#include "core/server/permitted_folder.h"
#include "core/server/request_handler.h"
#include "support/recording_request_events.h"

namespace lumivo::client::testing {
namespace {

// Runs a real server over a scratch folder, with "share" as the one permitted folder and "save" as
// the client's side. The order of the members matters: root_ supplies the path for permitted_,
// handler_ is built from permitted_ and serverEvents_, and server_ from handler_; they are
// destroyed in reverse. The members exist before SetUp runs, so permitted_ receives its path
// before the folder is created.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_.Path() / "share");
    fs::create_directory(root_.Path() / "save");
    // The port is chosen at this point, so Request(), which reads server_.Port(), is only useful
    // after the start.
    server_.Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  }
  void TearDown() override { server_.Stop(); }

  // Must give the same text as the one passed to permitted_, closing slash included, so that an
  // ordinary request names the permitted folder.
  std::string ShareFolder() const { return (root_.Path() / "share").string() + "/"; }
  std::string SaveFolder() const { return (root_.Path() / "save").string() + "/"; }
  // Directory iteration has no fixed order, hence the sort. Every entry is listed, so a leftover
  // ".part" file would show up in the comparisons.
  std::vector<std::string> Saved() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_.Path() / "save")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The fields are filled by position, and the first four are all given as strings: swapping two
  // of them would still compile but ask for something else.
  FetchRequest Request(const std::string& name, bool encrypt) const {
    return {SaveFolder(), name, ShareFolder(), "127.0.0.1", protocol::Port::FromSocket(server_.Port()), encrypt};
  }

  // The server's scratch file goes into the working directory.
  lumivo::testing::ScratchWorkingDirectory root_;
  server::PermittedFolder permitted_{(root_.Path() / "share").string() + "/"};
  lumivo::testing::RecordingRequestEvents serverEvents_;
  server::RequestHandler handler_{permitted_, serverEvents_};
  net::TcpServer server_{handler_.AsConnectionHandler()};
};

// Gives the complete log in order: six lines for a plain fetch, ten for an encrypted one. The key
// lines come before the connection and the decryption lines after it has ended, so decryption is
// expected to start only once the transfer is over.
std::vector<std::string> SuccessLog(const std::string& localPath, bool encrypt) {
  std::vector<std::string> log;
  if (encrypt) {
    log = {"Under key generation・・・・", "End key generation."};
  }
  for (const std::string& line :
       {std::string("Connecting to 127.0.0.1."), std::string("Connected."), "get " + localPath + " from 127.0.0.1",
        std::string("Disconnecting from 127.0.0.1."), std::string("Not connected.")}) {
    log.push_back(line);
  }
  if (encrypt) {
    log.push_back("Under Decryption・・・・");
    log.push_back("Decryption end.");
  }
  log.push_back("Success");
  return log;
}

TEST_F(EndToEndTest, FilesArriveWholeInBothModes) {
  std::string allBytes(256, '\0');
  for (int b = 0; b < 256; ++b) {
    allBytes[static_cast<std::size_t>(b)] = static_cast<char>(b);
  }
  struct Case {
    const char* label;
    std::string name;
    std::string content;
  };
  // The contents target different losses: NUL, line-end and high bytes, a size of 98305 that is
  // one byte past three blocks of 32768, and a name outside ASCII.
  const std::vector<Case> cases = {
      {"every byte value", "bytes.bin", allBytes},
      {"over 32 KiB", "large.bin", SampleBytes(3 * 32768 + 1)},
      {"japanese name", "日本語のファイル.txt", "中身\r\n"},
  };
  for (const Case& c : cases) {
    // The names are UTF-8 bytes, and on Windows a path built directly from a narrow string would
    // be read in the active code page instead.
    WriteFile(root_.Path() / "share" / lumivo::fs::PathFromUtf8(c.name), c.content);
  }
  for (const bool encrypt : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (encrypt ? ", encrypted" : ", plain"));
      // An older copy at the local path is replaced by the complete file.
      WriteFile(root_.Path() / "save" / lumivo::fs::PathFromUtf8(c.name), "older copy");
      RecordingFetchEvents events;
      ClientFetch fetch;
      const FetchOutcome outcome = fetch.Run(Request(c.name, encrypt), events);
      EXPECT_EQ(outcome.result, FetchResult::Success) << outcome.error;
      // Compares the whole log, so an extra, missing or misplaced line fails as well.
      EXPECT_EQ(events.Log(), SuccessLog(SaveFolder() + c.name, encrypt));
      EXPECT_EQ(ReadFile(root_.Path() / "save" / lumivo::fs::PathFromUtf8(c.name)), c.content);
    }
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  // Six fetches leave three names, because the second mode replaces the files of the first. Any
  // temporary file still in the folder would break the equality.
  EXPECT_EQ(Saved(), expected);
}

// An empty file, a missing one and a refused folder: never "Success", and the
// file the user has at the local path stays as it was.
TEST_F(EndToEndTest, NothingServedLeavesTheLocalFileAlone) {
  WriteFile(root_.Path() / "share" / "empty.txt", "");
  for (const bool encrypt : {false, true}) {
    // The client sees the same thing for both names, a reply without bytes, so an empty file and a
    // missing one must end in the same result.
    for (const char* name : {"empty.txt", "missing.txt"}) {
      SCOPED_TRACE(std::string(name) + (encrypt ? ", encrypted" : ", plain"));
      // Written anew for each fetch, so damage done in one mode cannot hide or cause a failure in
      // the other.
      WriteFile(root_.Path() / "save" / name, "kept");
      RecordingFetchEvents events;
      ClientFetch fetch;
      EXPECT_EQ(fetch.Run(Request(name, encrypt), events).result, FetchResult::EmptyReply);
      EXPECT_EQ(events.EmptyReplies().size(), 1u);
      EXPECT_EQ(ReadFile(root_.Path() / "save" / name), "kept");
    }
    SCOPED_TRACE(encrypt ? "refused, encrypted" : "refused, plain");
    // The file does exist in the permitted folder, so a server that ignored the requested folder
    // would deliver "secret" and the last check would notice.
    WriteFile(root_.Path() / "share" / "a.txt", "secret");
    WriteFile(root_.Path() / "save" / "a.txt", "kept");
    FetchRequest request = Request("a.txt", encrypt);
    request.ServerFolder = (root_.Path() / "elsewhere").string() + "/";
    RecordingFetchEvents events;
    ClientFetch fetch;
    // How a refusal shows depends on when the server's close meets the client:
    // a failed request line, an empty reply, or a reset during the receive.
    const FetchOutcome outcome = fetch.Run(request, events);
    EXPECT_NE(outcome.result, FetchResult::Success);
    const auto log = events.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Success"), 0);
    // The closing log line is fixed only for this result; the other ways a refusal can show end
    // with different lines.
    if (outcome.result == FetchResult::Refused) {
      EXPECT_EQ(log.back(), request.ServerFolder + " is not permitted.");
    }
    EXPECT_EQ(ReadFile(root_.Path() / "save" / "a.txt"), "kept");
  }
  // After both modes only the files written by the test remain: no fetch added a ".part" or
  // removed a local copy.
  EXPECT_EQ(Saved(), (std::vector<std::string>{"a.txt", "empty.txt", "missing.txt"}));
}

}  // namespace
}  // namespace lumivo::client::testing
