// A client that half-closes after its request and then goes away in the middle
// of a large reply: the server's next send meets a broken pipe. The process
// that hosts the server (this test, the desktop program) must live on and go
// on serving; a SIGPIPE would end it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tcp_server.h"
#include "server/permitted_folder.h"
#include "server/request_events.h"
#include "server/request_handler.h"

namespace lumivo {
namespace {

namespace stdfs = std::filesystem;

class CountingEvents : public server::RequestEvents {
 public:
  void AppendLog(std::string line) override {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  void SetPathLabel(std::string) override {}
  void SetSizeLabel(std::uint64_t) override {}

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// Disabled until the reply's send stops raising SIGPIPE (today the test process
// dies of it on every run); enable it with that fix.
TEST(ClientGone, DISABLED_BrokenPipeMidReplyLeavesTheServerRunning) {
  // The default action of SIGPIPE (end the process) is what a host gets unless
  // it changes it; make sure this test runs under it.
  ASSERT_NE(std::signal(SIGPIPE, SIG_DFL), SIG_ERR);

  std::string pattern = (stdfs::temp_directory_path() / "lumivo-gone-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const stdfs::path share = stdfs::canonical(pattern);
  {
    std::ofstream big(share / "big", std::ios::binary);
    const std::string mebibyte(1 << 20, 'b');
    for (int i = 0; i < 32; ++i) {
      big << mebibyte;
    }
    std::ofstream(share / "small", std::ios::binary) << "small file";
  }

  CountingEvents events;
  server::PermittedFolder folder(share.string());
  server::RequestHandler handler(folder, events);
  net::TcpServer server(handler.AsConnectionHandler());
  server.Start("127.0.0.1", 0);

  asio::io_context io;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.Port());
  const auto request = [&](const std::string& name) {
    return share.string() + "\r\n0\r\n" + (share / name).string() + "\r\n";
  };
  for (int round = 0; round < 5; ++round) {
    asio::ip::tcp::socket socket(io);
    socket.connect(endpoint);
    asio::write(socket, asio::buffer(request("big")));
    // Half-close (the server's side of the connection is then waiting for its
    // own close), take a little of the reply, and leave with the rest unread:
    // the reset that follows turns the server's next send into a broken pipe.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    std::vector<char> some(64 * 1024);
    asio::read(socket, asio::buffer(some));
    socket.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Still here, and still serving.
  asio::ip::tcp::socket socket(io);
  socket.connect(endpoint);
  asio::write(socket, asio::buffer(request("small")));
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string reply;
  std::error_code error;
  asio::read(socket, asio::dynamic_buffer(reply), error);
  EXPECT_EQ(reply, "small file");

  server.Stop();
  std::error_code ignored;
  stdfs::remove_all(share, ignored);
}

}  // namespace
}  // namespace lumivo
