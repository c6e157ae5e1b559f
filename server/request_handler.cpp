#include "server/request_handler.h"

#include "platform/fs/containment.h"
#include "platform/fs/file_descriptor.h"
#include "platform/text/control_bytes.h"
#include "platform/text/cp932.h"
#include "protocol/integers.h"
#include "protocol/line_reader.h"
#include "server/encrypted_reply.h"
#include "server/send_wait.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <functional>
#include <optional>
#include <sys/sendfile.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace lumivo::server {

using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Pieces sent in a row before the connection lets other work on its thread run.
constexpr int kPiecesBeforeYield = 32;

// Bytes of unread request lines thrown away before the close (see Disconnect).
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The peer as the log names it: dotted decimal, also for an IPv4 peer that
// reached an IPv6 listener.
std::string PeerText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// Reads request lines under the two limits: a line longer than the reader's
// maximum, or no complete line within the idle limit, ends the request as a
// failed read does (nothing returned, nothing logged).
class RequestLines {
 public:
  RequestLines(tcp::socket& socket, std::size_t maxLine, std::chrono::steady_clock::duration idleLimit)
      : socket_(socket), reader_(maxLine), timer_(socket.get_executor()), idleLimit_(idleLimit) {
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  asio::awaitable<std::optional<std::string>> Next() {
    using namespace asio::experimental::awaitable_operators;
    timer_.expires_after(idleLimit_);
    for (;;) {
      if (auto line = reader_.NextLine()) {
        co_return line;
      }
      if (reader_.Overflowed()) {
        co_return std::nullopt;
      }
      // Wait for bytes before taking room for them, so that an idle connection
      // holds no buffer.
      auto ready = co_await (socket_.async_wait(tcp::socket::wait_read, kAsTuple) || timer_.async_wait(kAsTuple));
      if (ready.index() != 0) {
        co_return std::nullopt;  // idle too long
      }
      if (const auto [waitError] = std::get<0>(ready); waitError) {
        co_return std::nullopt;  // the socket failed or was closed
      }
      auto space = reader_.Prepare();
      std::error_code ec;
      const std::size_t count = socket_.read_some(asio::buffer(space.data(), space.size()), ec);
      reader_.Commit(ec ? 0 : count);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        continue;
      }
      if (ec) {
        co_return std::nullopt;  // closed, reset or stopped: the partial line is dropped
      }
    }
  }

 private:
  tcp::socket& socket_;
  protocol::LineReader reader_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::duration idleLimit_;
};

// Sends the file from its start to its end as it is at the time, in pieces of
// at most kReplyPieceSize bytes, each sent whole before the next is taken from
// the file; `sent` counts the bytes sent. Throws when a send fails or makes no
// progress for the idle limit.
asio::awaitable<void> SendFile(tcp::socket& socket, int file, std::chrono::steady_clock::duration idleLimit,
                               std::uint64_t& sent) {
  socket.native_non_blocking(true);
  asio::steady_timer timer(socket.get_executor());
  off_t offset = 0;
  int pieces = 0;
  for (;;) {
    const ssize_t n = ::sendfile(socket.native_handle(), file, &offset, protocol::kReplyPieceSize);
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      if (++pieces % kPiecesBeforeYield == 0) {
        co_await asio::post(socket.get_executor(), asio::use_awaitable);
      }
      continue;
    }
    if (n == 0) {
      co_return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      co_await WaitWritable(socket, timer, idleLimit);
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno == EINVAL || errno == ENOSYS) && sent == 0) {
      break;  // a file system without sendfile: copy through a buffer instead
    }
    ThrowErrno("sendfile");
  }
  std::vector<char> piece(protocol::kReplyPieceSize);
  for (;;) {
    const ssize_t n = ::pread(file, piece.data(), piece.size(), offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowErrno("pread");
    }
    if (n == 0) {
      co_return;
    }
    offset += n;
    for (auto rest = asio::buffer(piece.data(), static_cast<std::size_t>(n)); rest.size() > 0;) {
      std::error_code ec;
      const std::size_t written = socket.write_some(rest, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        co_await WaitWritable(socket, timer, idleLimit);
        continue;
      }
      if (ec) {
        throw std::system_error(ec);
      }
      rest += written;
      sent += written;
    }
  }
}

// Ends a reply that could not be sent whole with a reset: the end of a reply is
// the end of the stream, so an orderly close would make it look complete.
void Reset(tcp::socket& socket) {
  std::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// Shuts down the sending direction and closes the socket; nothing when it is
// closed already. Request lines the handler did not read (a plain request that
// carried key lines) are thrown away first: closing with unread bytes would
// reset the connection and could destroy reply bytes still on their way.
void Disconnect(tcp::socket& socket) {
  if (!socket.is_open()) {
    return;
  }
  std::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // Only what has arrived already: never wait for the peer here.
  socket.non_blocking(true, ec);
  char scrap[4096];
  for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
    const std::size_t n = socket.read_some(asio::buffer(scrap), ec);
    if (ec) {
      break;
    }
    drained += n;
  }
  socket.close(ec);
}

}  // namespace

RequestHandler::RequestHandler(const PermittedFolder& folder, RequestEvents& events)
    : RequestHandler(folder, events, Options{}) {}

RequestHandler::RequestHandler(const PermittedFolder& folder, RequestEvents& events, Options options)
    : folder_(folder), events_(events), options_(options), encryptionSlots_(options.maxEncryptions) {}

net::TcpServer::Handler RequestHandler::AsConnectionHandler() {
  return [this](tcp::socket& socket) { return Serve(socket); };
}

asio::awaitable<void> RequestHandler::Serve(tcp::socket& socket) {
  std::error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) {
    co_return;
  }
  const std::string peer = PeerText(remote.address());
  RequestLines lines(socket, options_.maxLineLength, options_.idleLimit);

  // Line 1 against the permitted folder, byte for byte in code page 932. A folder
  // that code page 932 cannot write matches no request.
  const auto folderLine = co_await lines.Next();
  if (!folderLine) {
    co_return;
  }
  const std::string folder = folder_.Get();
  const auto wireFolder = text::ToCp932(folder);
  if (!wireFolder || *wireFolder != *folderLine) {
    co_return;
  }

  const auto flagLine = co_await lines.Next();
  if (!flagLine) {
    co_return;
  }
  const auto pathLine = co_await lines.Next();
  if (!pathLine) {
    co_return;
  }
  const bool encrypted = protocol::IsEncryptedFlag(*flagLine);
  std::int64_t exponent = 0;
  std::int64_t modulus = 0;
  if (encrypted) {
    const auto exponentLine = co_await lines.Next();
    if (!exponentLine) {
      co_return;
    }
    const auto exponentValue = protocol::ParseInt64(*exponentLine);
    if (!exponentValue) {
      co_return;
    }
    const auto modulusLine = co_await lines.Next();
    if (!modulusLine) {
      co_return;
    }
    const auto modulusValue = protocol::ParseInt64(*modulusLine);
    if (!modulusValue) {
      co_return;
    }
    exponent = *exponentValue;
    modulus = *modulusValue;
  }

  // The path must be code page 932 text naming something inside the folder.
  // What is opened here, beneath the folder, is what is read and sent.
  const auto path = text::FromCp932(*pathLine);
  if (!path) {
    co_return;
  }
  auto opened = fs::OpenInside(folder, *path);
  if (!opened) {
    co_return;
  }

  const std::string shownPath = text::EscapeControlBytes(*path);
  events_.LogLine("The demand was received from " + peer);
  events_.RequestAccepted(shownPath);
  events_.LogLine((encrypted ? "Sending Encryption file of " : "Sending ") + shownPath + " to " + peer);

  // Whatever fails in here, the connection is disconnected before the handler
  // ends; a reply that started and did not end whole is reset.
  bool replying = false;
  std::uint64_t count = 0;
  try {
    if (encrypted) {
      events_.LogLine("Under Encryption・・・・");
    }
    if (!opened->file) {
      throw std::system_error(opened->error, std::generic_category(), "open");
    }
    if (encrypted) {
      const auto slot = co_await encryptionSlots_.Acquire(socket);
      if (!slot) {
        throw std::system_error(std::make_error_code(std::errc::connection_aborted), "closed while waiting");
      }
      // Named first: g++ 12 mishandles temporaries with destructors inside a
      // co_await expression.
      std::function<void()> ended = [this] { events_.LogLine("Encryption end."); };
      auto reply =
          SendCipherText(socket, opened->file.get(), exponent, modulus, std::move(ended), options_.idleLimit, count);
      co_await std::move(reply);
    } else {
      replying = true;
      co_await SendFile(socket, opened->file.get(), options_.idleLimit, count);
    }
    events_.LogLine("Sending " + std::to_string(count) + "bytes");
    events_.ReplySent(count);
  } catch (...) {
    // An encrypted reply has started once its first bytes went out: a modulus
    // of 0 still ends as an empty reply.
    if (replying || count > 0) {
      Reset(socket);
    }
  }
  Disconnect(socket);
}

}  // namespace lumivo::server
