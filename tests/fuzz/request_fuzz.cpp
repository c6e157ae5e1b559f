// Any bytes, in any split into packets, sent to the real request handler on a
// real loopback connection. The server must answer every input by closing the
// connection (never hang, never crash), and no reply may carry the token of
// the file beside the permitted folder. Inputs may start with a valid folder
// line, or folder, flag and the folder's path prefix, so that the fuzzer gets
// past the first checks.
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs/working_directory.h"
#include "platform/net/tcp_server.h"
#include "server/permitted_folder.h"
#include "server/request_events.h"
#include "server/request_handler.h"

namespace {

namespace stdfs = std::filesystem;
using namespace lumivo;

constexpr char kCanary[] = "canary-5b0c8e1f7d2a4936";
constexpr char kInside[] = "inside-file-content";

class NoEvents : public server::RequestEvents {
 public:
  void AppendLog(std::string) override {}
  void SetPathLabel(std::string) override {}
  void SetSizeLabel(std::uint64_t) override {}
};

stdfs::path root;
std::string share;
NoEvents events;
std::unique_ptr<server::PermittedFolder> folder;
std::unique_ptr<server::RequestHandler> handler;
std::unique_ptr<net::TcpServer> tcp_server;
asio::io_context io;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

void Shutdown() {
  tcp_server.reset();
  handler.reset();
  std::error_code ignored;
  stdfs::remove_all(root, ignored);
}

void Write(const stdfs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (stdfs::temp_directory_path() / "lumivo-fuzz-request-XXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  root = pattern;
  share = (root / "share").string();
  stdfs::create_directories(root / "share/sub");
  stdfs::create_directories(root / "work");
  Write(root / "share/a", kInside);
  Write(root / "share/sub/b", kInside);
  Write(root / "secret", kCanary);
  Write(root / "sharex", kCanary);
  stdfs::create_symlink("../secret", root / "share/out");
  fs::SetWorkingDirectory(root / "work");  // the scratch file of encrypted requests

  folder = std::make_unique<server::PermittedFolder>(share);
  server::RequestHandler::Options options;
  options.idleLimit = std::chrono::seconds(5);
  handler = std::make_unique<server::RequestHandler>(*folder, events, options);
  tcp_server = std::make_unique<net::TcpServer>(handler->AsConnectionHandler());
  tcp_server->Start("127.0.0.1", 0);
  std::atexit(Shutdown);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string wire;
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 1:
      wire = share + "\r\n";
      break;
    case 2:
      wire = share + "\r\n0\r\n" + share + "/";
      break;
    case 3:
      wire = share + "\r\n1\r\n" + share + "/";
      break;
    default:
      break;
  }
  std::vector<std::size_t> pieces;
  for (auto n = input.ConsumeIntegralInRange<std::size_t>(0, 16); n > 0; --n) {
    pieces.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 64));
  }
  wire += input.ConsumeRemainingBytesAsString();

  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), tcp_server->Port()});
  socket.set_option(asio::ip::tcp::no_delay(true));
  const timeval limit{15, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::error_code error;
  std::size_t at = 0;
  for (std::size_t i = 0; at < wire.size() && !error; ++i) {
    const std::size_t n = i < pieces.size() ? std::min(pieces[i], wire.size() - at) : wire.size() - at;
    asio::write(socket, asio::buffer(wire.data() + at, n), error);
    at += n;
  }
  // The request ends here: the server must answer and close, however far the
  // lines got.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply), error);
  Check(error == asio::error::eof || error == asio::error::connection_reset, "the server closes the connection");
  Check(reply.find(kCanary) == std::string::npos, "no reply carries the file outside the folder");
  return 0;
}
