/*
 * Checks how a request is written as lines and read back from a socket. Requests go through the
 * encoder and over a loopback connection into the reader, and hand-written bytes go straight to
 * the reader to try its rules and limits. One helper makes the connection and runs the read on a
 * single thread, so each test compares only the request or the error that comes out.
 */
#include "core/protocol/port.h"
#include "core/protocol/request.h"
#include "core/protocol/request_reader.h"

#include "support/printers.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivo::protocol {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

const Request kPlain{"e:\\", "e:\\a.txt", false, {}};
// The key is the exponent, then the modulus, in the order in which their lines follow the path.
const Request kEncrypted{"e:\\", "e:\\k.bin", true, {13, 571301}};

bool AcceptAny(std::string_view) { return true; }

// Sends `bytes` from a peer on 127.0.0.1, which then shuts its sending side
// down or, with `peerCloses` false, stays silent; reads one request on the
// accepted socket. A read still running after a few seconds is a fault and
// reads as timed_out.
RequestRead ReadFromPeer(const std::string& bytes, bool peerCloses = true, RequestLimits limits = {},
                         FolderCheck acceptsFolder = AcceptAny) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which the peer then takes from local_endpoint().
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket peer(io);
  // The listening socket's queue completes this connection before accept() is called, so one
  // thread can play both ends.
  peer.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  // This write blocks and nothing reads yet, so `bytes` has to be small enough for the socket
  // buffers.
  asio::write(peer, asio::buffer(bytes));
  if (peerCloses) {
    peer.shutdown(tcp::socket::shutdown_send);
  }
  std::optional<RequestRead> read;
  asio::co_spawn(io, ReadRequest(server, limits, std::move(acceptsFolder)),
                 [&read](std::exception_ptr error, RequestRead result) {
                   // An exception leaves `read` empty, so it too comes back as timed_out.
                   if (!error) {
                     read = std::move(result);
                   }
                 });
  // Returns as soon as the read is done and no work is left; the five seconds are spent only on a
  // read that hangs.
  io.run_for(5s);
  return read.value_or(RequestRead{std::nullopt, std::make_error_code(std::errc::timed_out)});
}

TEST(RequestEncoding, WritesTheLinesTheServerReadsBack) {
  const struct {
    const char* name;
    Request request;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain", kPlain, {"e:\\\r\n", "0\r\n", "e:\\a.txt\r\n"}},
      {"encrypted", kEncrypted, {"e:\\\r\n", "1\r\n", "e:\\k.bin\r\n", "13\r\n", "571301\r\n"}},
      {"key of a plain request is not sent", {"d", "d/x", false, {13, 571301}}, {"d\r\n", "0\r\n", "d/x\r\n"}},
      {"extreme key values",
       {"d", "d/x", true, {INT64_MIN, INT64_MAX}},
       {"d\r\n", "1\r\n", "d/x\r\n", "-9223372036854775808\r\n", "9223372036854775807\r\n"}},
      {"empty texts and code page 932 bytes",
       {"", "\x83\x66\x81\x5c", false, {}},
       {"\r\n", "0\r\n", "\x83\x66\x81\x5c\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeRequestLines(c.request), c.lines);
    std::string joined;
    for (const auto& line : c.lines) {
      joined += line;
    }
    EXPECT_EQ(EncodeRequest(c.request), joined);

    const RequestRead read = ReadFromPeer(joined);
    ASSERT_TRUE(read.request) << read.error.message();
    Request expected = c.request;
    // The key lines are left out of a plain request, so the reader cannot restore them: {13,
    // 571301} goes in and an empty key comes back.
    if (!expected.encrypted) {
      expected.key = {};
    }
    EXPECT_EQ(*read.request, expected);
  }
}

// The reader splits at LF, so a folder "a\nb" would arrive as folder "a" with flag "b", and the
// later lines would shift by one. A CR alone is refused as well.
TEST(RequestEncoding, RefusesALineBreakInsideALine) {
  for (const char* text : {"a\rb", "a\nb", "\r\n"}) {
    EXPECT_THROW(EncodeRequestLines({text, "p", false, {}}), std::invalid_argument) << text;
    EXPECT_THROW(EncodeRequestLines({"f", text, false, {}}), std::invalid_argument) << text;
  }
}

// The server's acceptance rules, on a real connection. Each case's peer sends
// its bytes and shuts its side down.
TEST(RequestReader, AcceptsWhatTheServerAcceptsAndTellsWhyNot) {
  const std::error_code eof = asio::error::eof;
  // A case expects either a request with an empty error or no request and the reason. The flag "1
  // " gives a plain request with an empty key although two key lines follow it.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<Request> request;
    std::error_code error;
  } cases[] = {
      {"LF alone", "e:\\\n0\ne:\\a.txt\n", kPlain, {}},
      {"mixed CR LF and LF", "e:\\\r\n0\ne:\\a.txt\r\n", kPlain, {}},
      {"a CR before the CR LF stays", "e:\\\r\r\n0\r\np\r\n", Request{"e:\\\r", "p", false, {}}, {}},
      {"only exactly 1 encrypts", "d\r\n1 \r\np\r\n13\r\n5\r\n", Request{"d", "p", false, {}}, {}},
      {"any other flag is plain", "d\r\n\r\np\r\n", Request{"d", "p", false, {}}, {}},
      {"key with a sign", "d\r\n1\r\np\r\n+13\r\n-5\r\n", Request{"d", "p", true, {13, -5}}, {}},
      {"exponent with a blank", "d\r\n1\r\np\r\n 13\r\n5\r\n", std::nullopt, RequestError::kMalformedKey},
      {"modulus past 64 bits", "d\r\n1\r\np\r\n13\r\n9223372036854775808\r\n", std::nullopt,
       RequestError::kMalformedKey},
      {"modulus missing", "d\r\n1\r\np\r\n13\r\n", std::nullopt, eof},
      {"path line unfinished at the end", "d\r\n0\r\np", std::nullopt, eof},
      {"nothing at all", "", std::nullopt, eof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestRead read = ReadFromPeer(c.bytes);
    EXPECT_EQ(read.request, c.request);
    EXPECT_EQ(read.error, c.error) << read.error.message();
  }
}

TEST(RequestReader, EndsOnTheLimitsWithoutWaitingForThePeer) {
  RequestLimits limits;
  // The limit counts the text without its line end: 16 characters and a CR LF pass, while 17 fail
  // before any line end has arrived.
  limits.maxLine = 16;
  // A line longer than the limit ends the read even though the peer stays.
  const RequestRead tooLong = ReadFromPeer("d\r\n0\r\n" + std::string(17, 'x'), false, limits);
  EXPECT_FALSE(tooLong.request);
  EXPECT_EQ(tooLong.error, RequestError::kLineTooLong);
  EXPECT_TRUE(ReadFromPeer("d\r\n0\r\n" + std::string(16, 'x') + "\r\n", true, limits).request);

  // Must stay well below the five seconds that ReadFromPeer runs, or the result would be timed_out
  // instead of kIdle.
  limits.idleLimit = 100ms;
  const RequestRead idle = ReadFromPeer("d\r\n0\r\n", false, limits);
  EXPECT_FALSE(idle.request);
  EXPECT_EQ(idle.error, RequestError::kIdle);
}

// The folder is decided on as soon as its line arrives: a refused one ends the
// read at once, while the peer still waits to send the rest.
TEST(RequestReader, RefusedFolderEndsTheReadAtItsFirstLine) {
  std::vector<std::string> seen;
  // The peer stays open and silent, so the refusal cannot be mistaken for an end of the stream.
  const RequestRead read = ReadFromPeer("\x83\x66\r\n", false, {}, [&seen](std::string_view folder) {
    seen.emplace_back(folder);
    return false;
  });
  EXPECT_FALSE(read.request);
  EXPECT_EQ(read.error, RequestError::kFolderRefused);
  // One entry shows that the check ran once, on the folder's raw bytes without the line end.
  EXPECT_EQ(seen, std::vector<std::string>{"\x83\x66"});
  EXPECT_EQ(make_error_code(RequestError::kFolderRefused).message(), "not the permitted folder");
}

// The flag is compared as text, not as a number, so "01" and "+1" are plain. "1\r" is what remains
// of a line ending in two CRs and an LF, as only one CR belongs to the line end.
TEST(RequestRules, FlagIsEncryptedOnlyWhenExactlyOne) {
  const struct {
    const char* flag;
    bool encrypted;
  } cases[] = {{"1", true},   {"0", false},  {"", false},    {"2", false}, {" 1", false},
               {"1 ", false}, {"01", false}, {"1\r", false}, {"+1", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsEncryptedFlag(c.flag), c.encrypted) << "'" << c.flag << "'";
  }
  EXPECT_FALSE(IsEncryptedFlag(kPlainFlag));
}

// The figures are written out here, so changing one of the constants fails this test until the
// figure is changed too.
TEST(RequestRules, FixedFigures) {
  EXPECT_EQ(Port::Default().Number(), 1940);
  EXPECT_EQ(kReplyPieceSize, 32768u);
  EXPECT_EQ(kRequestIdleLimit, std::chrono::seconds(120));
  EXPECT_EQ(kLineEnd, "\r\n");
}

}  // namespace
}  // namespace lumivo::protocol
