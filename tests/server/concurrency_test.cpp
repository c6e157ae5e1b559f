// Requests that overlap, and connections that end while their request runs.
#include "server/server_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

namespace lumivo::testing {
namespace {

using ::testing::IsEmpty;

const std::string kDemand = "The demand was received from 127.0.0.1";

class ConcurrencyTest : public ServerTest {};

// Each client gets the cipher text of its own file under its own key, however
// the two encryptions and sends interleave.
TEST_F(ConcurrencyTest, TwoEncryptedRequestsAtOnceKeepTheirCipherTextsApart) {
  const std::string first = RandomBytes(1 << 20, 11);
  const std::string second = RandomBytes((1 << 20) + 7, 12);
  WriteFile(share_ / "first.bin", first);
  WriteFile(share_ / "second.bin", second);
  StartServer();
  const std::string expectedFirst = ExpectedCipherText(first, 13, 883 * 647);
  const std::string expectedSecond = ExpectedCipherText(second, 17, 1223 * 1229);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    events_.Clear();
    TestClient a(port_);
    TestClient b(port_);
    a.Send(Lines({share_.string(), "1", Path("first.bin"), "13", std::to_string(883 * 647)}));
    b.Send(Lines({share_.string(), "1", Path("second.bin"), "17", std::to_string(1223 * 1229)}));
    auto replyA = std::async(std::launch::async, [&a] { return a.ReadUntilClose(30s); });
    const Reply replyB = b.ReadUntilClose(30s);
    const Reply ra = replyA.get();
    EXPECT_EQ(ra.bytes.size(), expectedFirst.size());
    EXPECT_TRUE(ra.bytes == expectedFirst);
    EXPECT_EQ(replyB.bytes.size(), expectedSecond.size());
    EXPECT_TRUE(replyB.bytes == expectedSecond);
    // The scratch file holds one whole cipher text: that of the request that
    // finished its encryption last.
    const std::string scratch = ReadFile(root_ / "angou.datafile");
    EXPECT_TRUE(scratch == expectedFirst || scratch == expectedSecond);
    EXPECT_EQ(events_.Log().size(), 10u);
  }
}

// A client that stops reading holds its send; stopping closes the connection and
// returns, and the unfinished send is not reported as complete.
TEST_F(ConcurrencyTest, StopWhileALargeFileIsBeingSent) {
  {
    const int fd = ::open((share_ / "large.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);  // sparse: large without filling the disk
    ::close(fd);
  }
  StartServer();
  TestClient client(port_);
  client.Send(Lines({share_.string(), "0", Path("large.bin")}));
  const Reply first = client.ReadUntilClose(5s, 100'000);
  ASSERT_EQ(first.bytes.size(), 100'000u);
  std::this_thread::sleep_for(100ms);  // the server now waits for room to send

  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(server_->IsListening());
  const Reply rest = client.ReadUntilClose(10s);
  EXPECT_TRUE(rest.closed);
  EXPECT_LT(first.bytes.size() + rest.bytes.size(), std::size_t{256} << 20);
  EXPECT_EQ(events_.Log(), (std::vector<std::string>{kDemand, "Sending " + Path("large.bin") + " to 127.0.0.1"}));
  EXPECT_EQ(events_.SizeLabel(), std::nullopt);
}

TEST_F(ConcurrencyTest, StopWhileAnEncryptionRuns) {
  WriteFile(share_ / "plain.bin", RandomBytes(8 << 20, 13));
  StartServer();
  TestClient client(port_);
  client.Send(Lines({share_.string(), "1", Path("plain.bin"), "13", "571301"}));
  ASSERT_TRUE(client.ReadUntilClose(50ms).timedOut);  // encrypting
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(client.ReadUntilClose(10s).closed);
  EXPECT_EQ(events_.SizeLabel(), std::nullopt);
}

TEST_F(ConcurrencyTest, ClientsThatLeaveMidRequest) {
  const std::string big = RandomBytes(32 << 20, 14);
  WriteFile(share_ / "big.bin", big);
  WriteFile(share_ / "a.txt", "still served");
  StartServer();

  // Gone before the request is complete: no trace.
  for (const std::string& part : {std::string(""), share_.string(), share_.string() + "\r\n0\r\n",
                                  Lines({share_.string(), "1", Path("a.txt"), "13"}) + "5713"}) {
    TestClient client(port_);
    client.Send(part);
    client.Close();
  }
  {
    TestClient client(port_);
    client.Send(Lines({share_.string(), "0"}));
    client.Reset();
  }
  // Gone while the reply is being sent: the send is not reported as complete.
  {
    TestClient client(port_);
    client.Send(Lines({share_.string(), "0", Path("big.bin")}));
    ASSERT_EQ(client.ReadUntilClose(5s, 1000).bytes.size(), 1000u);
    client.Reset();
  }
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && server_->ConnectionCount() != 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return server_->ConnectionCount() == 0;
  }());
  EXPECT_EQ(events_.Log(), (std::vector<std::string>{kDemand, "Sending " + Path("big.bin") + " to 127.0.0.1"}));
  EXPECT_EQ(events_.SizeLabel(), std::nullopt);

  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "still served");
}

// After the reply the server ends its side of the connection; a client that
// never closes its own side must not keep the server waiting on it.
TEST_F(ConcurrencyTest, ClientsThatNeverCloseDoNotHoldTheServer) {
  WriteFile(share_ / "a.txt", "served");
  StartServer();
  std::vector<std::unique_ptr<TestClient>> lingering;
  for (int i = 0; i < 4; ++i) {
    lingering.push_back(std::make_unique<TestClient>(port_));
    lingering.back()->Send(Lines({share_.string(), "0", Path("a.txt")}));
    EXPECT_EQ(lingering.back()->ReadUntilClose().bytes, "served");  // still open on this side
  }
  for (int i = 0; i < 500 && server_->ConnectionCount() != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server_->ConnectionCount(), 0u);
  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "served");
}

// Idle connections (from several peers, each within its limit) do not hold up
// other requests, and stopping ends them all.
TEST_F(ConcurrencyTest, ManyIdleConnectionsThenStop) {
  WriteFile(share_ / "a.txt", "served");
  StartServer();
  auto idle = ConnectOneByOne(port_, 300, [this] { return server_->ConnectionCount(); }, 10);
  ASSERT_EQ(server_->ConnectionCount(), 300u);
  EXPECT_EQ(Exchange(port_, Lines({share_.string(), "0", Path("a.txt")})).bytes, "served");
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  for (auto& client : idle) {
    EXPECT_TRUE(client->ReadUntilClose(2s).closed);
  }
}

}  // namespace
}  // namespace lumivo::testing
