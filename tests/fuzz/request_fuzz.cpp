// Any bytes, in any split into packets, sent to the real request handler on a
// real loopback connection. The server must answer every input by closing the
// connection (never hang, never crash), and no reply may carry the token of
// the file beside the permitted folder. Inputs may start with a valid folder
// line, or folder, flag and the folder's path prefix, so that the fuzzer gets
// past the first checks.
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/fs/working_directory.h"
#include "core/platform/net/tcp_server.h"
#include "core/server/permitted_folder.h"
#include "core/server/request_handler.h"
#include "support/recording_request_events.h"
#include "support/scratch_folder.h"
#include "support/test_client.h"

namespace {

namespace stdfs = std::filesystem;
using namespace lumivo;

constexpr char kCanary[] = "canary-5b0c8e1f7d2a4936";
constexpr char kInside[] = "inside-file-content";

stdfs::path root;
std::string share;
testing::RecordingRequestEvents events;
std::unique_ptr<server::PermittedFolder> folder;
std::unique_ptr<server::RequestHandler> handler;
std::unique_ptr<net::TcpServer> tcp_server;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

void Shutdown() {
  tcp_server.reset();
  handler.reset();
}

// The bytes as C string text, for a report that can be read and replayed.
std::string Escaped(std::string_view bytes) {
  std::string text;
  for (const unsigned char c : bytes) {
    char escape[5];
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      text += static_cast<char>(c);
    } else {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      text += escape;
    }
  }
  return text;
}

void Write(const stdfs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const testing::ScratchFolder scratch("lumivo-fuzz-request");  // removed at exit, after Shutdown
  root = scratch.Path();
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
  tcp_server->Start("127.0.0.1", lumivo::protocol::Port::AnyFree());
  std::atexit(Shutdown);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  events.Clear();  // what the server showed is not checked; it must not pile up over a run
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

  // The tests' blocking client: libFuzzer's watchdog alarm interrupts blocking
  // calls every few seconds, and the client waits again instead of taking the
  // interruption for an end, as an asynchronous client does.
  testing::TestClient client(tcp_server->Port());
  const int noDelay = 1;
  setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  std::size_t at = 0;
  for (std::size_t i = 0; at < wire.size(); ++i) {
    const std::size_t n = i < pieces.size() ? std::min(pieces[i], wire.size() - at) : wire.size() - at;
    if (!client.Send(std::string_view(wire).substr(at, n))) {
      break;  // the server has ended the connection already
    }
    at += n;
  }
  // The request ends here: the server must answer and close, however far the
  // lines got, in a way a client reads as an end: end of stream, or a reset
  // when the server closed with request bytes unread.
  client.ShutdownSend();
  const testing::Reply reply = client.ReadUntilClose(std::chrono::seconds(15));
  const bool ended = reply.closed && (reply.endError == 0 || reply.endError == ECONNRESET);
  if (!ended) {
    std::fprintf(stderr, "no end: %s, error %d (%s), %zu reply bytes, %zu of %zu request bytes sent\nrequest: %s\n",
                 reply.timedOut ? "timed out" : "read failed", reply.endError, std::strerror(reply.endError),
                 reply.bytes.size(), at, wire.size(), Escaped(wire).c_str());
  }
  Check(ended, "the server closes the connection");
  Check(reply.bytes.find(kCanary) == std::string::npos, "no reply carries the file outside the folder");
  return 0;
}
