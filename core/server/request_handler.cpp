#include "core/server/request_handler.h"

#include "core/cipher/cipher_file.h"
#include "core/platform/fs/containment.h"
#include "core/platform/fs/file_descriptor.h"
#include "core/platform/fs/working_directory.h"
#include "core/platform/net/socket_send.h"
#include "core/platform/text/control_bytes.h"
#include "core/platform/text/cp932.h"
#include "core/platform/trace.h"
#include "core/protocol/line_reader.h"
#include "core/protocol/request_reader.h"
#include "core/server/encrypted_reply.h"
#include "core/server/file_version.h"
#include "core/server/send_wait.h"
#include "core/secure/tls.h"
#include "core/server/reply_stream.h"
#include "core/server/secure_stream.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace lumivo::server {

using asio::ip::tcp;

namespace {

// Bytes a worker hands to one sendfile call at most; the socket takes what
// fits.
constexpr std::size_t kDirectSendBytes = 4 << 20;

// Bytes of unread request lines thrown away before the close (see Disconnect).
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;

// Reads the piece of `version` at `offset` (`size` bytes, or the rest) whole
// into `piece`; the last piece is followed by a look at the file's version.
// FileChanged when the file ends early or is no longer that version.
void ReadPiece(const FileAccess& files, fs::NativeFile file, const fs::FileStamp& version, std::uint64_t offset,
               std::size_t size, std::vector<char>& piece) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, version.size - offset));
  piece.resize(wanted);
  if (wanted > 0 && files.ReadAt(file, offset, piece.data(), wanted) < wanted) {
    throw FileChanged();
  }
  if (offset + wanted == version.size) {
    ExpectUnchanged(file, version);
  }
}

// Sends all of `bytes`, waiting for room under the idle limit; `sent` counts.
asio::awaitable<void> SendAll(tcp::socket& socket, asio::steady_timer& timer, std::span<const char> bytes,
                              std::chrono::steady_clock::duration idleLimit, std::uint64_t& sent) {
  for (auto rest = asio::buffer(bytes.data(), bytes.size()); rest.size() > 0;) {
    std::error_code ec;
    const std::size_t written = socket.write_some(rest, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      co_await WaitWritable(socket, timer, idleLimit);
      continue;
    }
    if (ec == asio::error::interrupted) {
      continue;
    }
    if (ec) {
      throw std::system_error(ec);
    }
    rest += written;
    sent += written;
  }
}

// Non-blocking once: the request reader has usually made it so already, and
// each change is a system call.
void SetNonBlocking(tcp::socket& socket) {
  if (!socket.non_blocking()) {
    std::error_code ignored;
    socket.non_blocking(true, ignored);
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
  SetNonBlocking(socket);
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

// The bare connection: the pieces go out as they are.
class PlainStream : public ReplyStream {
 public:
  explicit PlainStream(tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {
    SetNonBlocking(socket_);
  }
  tcp::socket& Socket() override { return socket_; }
  std::size_t PieceSize() const override { return protocol::kReplyPieceSize; }
  bool TakesRawBytes() const override { return true; }
  asio::awaitable<void> Send(std::span<const char> bytes, std::chrono::steady_clock::duration idleLimit,
                             std::uint64_t& sent) override {
    return SendAll(socket_, timer_, bytes, idleLimit, sent);
  }
  void Reset() override { server::Reset(socket_); }
  asio::awaitable<void> Finish() override {
    Disconnect(socket_);
    co_return;
  }

 private:
  tcp::socket& socket_;
  asio::steady_timer timer_;
};

std::size_t OpenFileBound(std::size_t given) {
  return given != 0 ? given : std::max<std::size_t>(net::FileDescriptorShare(net::RaiseDescriptorLimit()) / 2, 1);
}

}  // namespace

RequestHandler::RequestHandler(const PermittedFolder& folder, RequestEvents& events)
    : RequestHandler(folder, events, Options{}) {}

RequestHandler::RequestHandler(const PermittedFolder& folder, RequestEvents& events, Options options)
    : folder_(folder),
      events_(events),
      options_(std::move(options)),
      encryptionSlots_(options_.maxEncryptions),
      fileDescriptors_(OpenFileBound(options_.maxOpenFiles)),
      scratchDescriptors_(OpenFileBound(options_.maxOpenFiles)),
      fileWorkers_(options_.maxEncryptions, options_.maxFileWorkers),
      cipherReplies_{fileWorkers_, encryptionSlots_, options_.files, options_.idleLimit, options_.freeSpaceReserve},
      lineBudget_(options_.requestBufferBudget) {}

net::TcpServer::Handler RequestHandler::AsConnectionHandler() {
  return [this](tcp::socket& socket) { return Serve(socket); };
}

// The folder line is matched, byte for byte in code page 932, against the
// permitted folder of the moment it arrives, which is kept in `folder`; a
// folder that code page 932 cannot write matches no request.
protocol::FolderCheck RequestHandler::AcceptsFolder(std::string& folder) const {
  return [this, &folder](std::string_view line) {
    PermittedFolder::WithWire seen = folder_.GetWithWire();
    folder = std::move(seen.folder);
    return seen.wire && *seen.wire == line;
  };
}

asio::awaitable<void> RequestHandler::Serve(tcp::socket& socket) {
  std::error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) {
    trace::Report("connection", ec);
    co_return;
  }
  const std::string peer = net::PeerAddress(remote.address()).to_string();
  // Only a trace reads it: not made while tracing is off.
  const std::string where = trace::Enabled() ? net::ConnectionName(remote.address(), remote.port()) : std::string();

  const asio::ip::address group = net::PeerGroup(remote.address());

  // Secure connections share the port: a TLS handshake record first says which.
  bool bytesWaiting = false;
  if (options_.security) {
    const auto first = co_await PeekFirstByte(socket, options_.idleLimit);
    if (!first) {
      trace::Report(where, "nothing arrived");
      co_return;
    }
    if (*first == secure::kHandshakeRecordByte) {
      auto serving = ServeSecure(socket, group, peer, where);
      co_await std::move(serving);
      co_return;
    }
    if (options_.security->secureOnly) {
      trace::Report(where, "refused: not a secure connection");
      events_.LogLineOf(peer, "A connection from " + peer + " was refused: it is not secure.");
      Reset(socket);
      co_return;
    }
    bytesWaiting = true;
  }

  // 1. Read (see AcceptsFolder).
  std::string folder;
  protocol::FolderCheck acceptsFolder = AcceptsFolder(folder);
  // Named first: g++ 12 mishandles temporaries with destructors inside a
  // co_await expression.
  // A connection that finds no room in the buffer budget, or gives way there
  // to a peer holding less, is reset (not closed in order, which a client
  // takes for a refused folder).
  auto reading =
      protocol::ReadRequest(socket, {options_.maxLineLength, options_.idleLimit, &lineBudget_, group, bytesWaiting},
                            std::move(acceptsFolder));
  const protocol::RequestRead read = co_await std::move(reading);
  if (!read.request) {
    trace::Report(where, read.error);
    if (read.error == protocol::RequestError::kOverBudget) {
      Reset(socket);
    }
    co_return;
  }

  // 2. Check, on a worker: an open may wait for a file system that stopped
  // answering. The descriptors it and the reply open are counted first; a
  // client that goes while its request waits for them ends the wait.
  auto fileTurn = fileDescriptors_.Acquire(socket, group);
  const std::optional<EncryptionSlots::Slot> file = co_await std::move(fileTurn);
  if (!file) {
    co_return;
  }
  std::optional<std::optional<EncryptionSlots::Slot>> scratch;  // a slot cannot be assigned, only made
  if (read.request->encrypted) {
    auto scratchTurn = scratchDescriptors_.Acquire(socket, group);
    scratch.emplace(co_await std::move(scratchTurn));
    if (!*scratch) {
      co_return;
    }
  }
  PlainStream stream(socket);
  auto checking = fileWorkers_.Run([&] { return Check(folder, *read.request, where, stream.PieceSize()); });
  auto accepted = co_await std::move(checking);
  if (!accepted) {
    co_return;
  }

  // 3. Reply.
  auto replying = Reply(stream, group, peer, where, *read.request, std::move(*accepted));
  co_await std::move(replying);
}

// g++ 12 takes the frame's allocation through Asio's operator new, inlined,
// for a mismatch with its operator delete (both go to the global ones).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> RequestHandler::ServeSecure(tcp::socket& socket, asio::ip::address group, const std::string& peer,
                                                  const std::string& where) {
  const secure::ServerSecurity& security = *options_.security;
  secure::ClientSeen client;
  SecureStream stream(socket, security, client);
  const std::error_code handshake = co_await stream.Handshake(options_.handshakeLimit);
  const std::string clientKey = client.fingerprint ? client.fingerprint->Text() : std::string("(none)");
  if (handshake) {
    trace::Report(where,
                  handshake == std::errc::timed_out ? "no secure handshake within the limit" : handshake.message());
    if (client.refused) {
      events_.LogLineOf(peer, "A secure connection from " + peer + " was refused: the client's fingerprint " +
                                  clientKey + " is not on the list of allowed clients.");
    }
    stream.Reset();
    co_return;
  }
  events_.LogLineOf(peer, "Secure connection with " + peer + ", client fingerprint " + clientKey);

  std::string folder;
  protocol::FolderCheck acceptsFolder = AcceptsFolder(folder);
  protocol::ReadSome readSome = [&stream](asio::mutable_buffer space, std::error_code& error) {
    return stream.ReadSome(space, error);
  };
  auto reading = protocol::ReadRequest(socket, std::move(readSome),
                                       {options_.maxLineLength, options_.idleLimit, &lineBudget_, group},
                                       std::move(acceptsFolder));
  const protocol::RequestRead read = co_await std::move(reading);
  if (!read.request) {
    trace::Report(where, read.error);
    if (read.error == protocol::RequestError::kOverBudget || read.error == protocol::RequestError::kIdle) {
      stream.Reset();
    } else {
      co_await stream.Finish();
    }
    co_return;
  }
  // The key lines of the byte-wise cipher mean nothing inside TLS, which
  // protects the reply itself: that request is answered like a refused one.
  if (read.request->encrypted) {
    trace::Report(where, "an encrypted reply was asked for inside a secure connection");
    co_await stream.Finish();
    co_return;
  }
  // Opened and first read on a worker, like a plain reply, its descriptor
  // counted first.
  auto fileTurn = fileDescriptors_.Acquire(socket, group);
  const std::optional<EncryptionSlots::Slot> file = co_await std::move(fileTurn);
  if (!file) {
    stream.Reset();
    co_return;
  }
  auto checking = fileWorkers_.Run([&] { return Check(folder, *read.request, where, stream.PieceSize()); });
  auto accepted = co_await std::move(checking);
  if (!accepted) {
    co_await stream.Finish();
    co_return;
  }
  auto replying = Reply(stream, group, peer, where, *read.request, std::move(*accepted));
  co_await std::move(replying);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::optional<RequestHandler::Accepted> RequestHandler::Check(const std::string& folder,
                                                              const protocol::Request& request,
                                                              const std::string& where, std::size_t pieceSize) const {
  // The path must be code page 932 text naming something inside the folder.
  // What is opened here, beneath the folder, is what is read and sent.
  auto path = text::FromCp932(request.path);
  if (!path) {
    trace::Report(where, "the path is not code page 932 text");
    return std::nullopt;
  }
  auto opened = options_.files.OpenInside(folder, *path);
  if (!opened) {
    trace::Report(where, "the path lies outside the permitted folder");
    return std::nullopt;
  }
  Accepted accepted{std::move(*path), std::move(*opened), {}, {}, {}};
  if (accepted.file.file) {
    const auto version = fs::StampOf(accepted.file.file.get());
    if (!version) {
      accepted.file.error = EIO;
      accepted.file.file.Reset();
    } else if (IsServerFile(*version, std::filesystem::path())) {
      // Another client's cipher text: answered like a file that is not there.
      trace::Report(where, "the path names the server's own cipher text");
      accepted.file.error = ENOENT;
      accepted.file.file.Reset();
    } else {
      accepted.version = *version;
      if (!request.encrypted) {
        try {
          ReadPiece(options_.files, accepted.file.file.get(), accepted.version, 0, pieceSize, accepted.firstPiece);
        } catch (...) {
          accepted.firstPieceError = std::current_exception();  // reported once the reply has started
        }
      }
    }
  }
  return accepted;
}

// The rest of the file from `offset`, sent from the file system to the socket
// (sendfile) by a worker, as far as the socket takes it each time: no copy
// through memory, and still no file work on the network threads. The worker
// sends through a duplicate of the socket, which takes a scratch descriptor:
// without one free, or where the system cannot send from the file, nothing is
// sent. Returns the offset reached; the file's size once all went out.
asio::awaitable<std::uint64_t> RequestHandler::SendFromFile(tcp::socket& socket, const Accepted& accepted,
                                                            const asio::ip::address& group, std::uint64_t offset,
                                                            std::uint64_t& sent) {
  const std::optional<EncryptionSlots::Slot> descriptor = scratchDescriptors_.TryAcquire(group);
  if (!descriptor) {
    co_return offset;
  }
  const net::SocketDuplicate duplicate(socket.native_handle());
  if (!duplicate.Valid()) {
    co_return offset;
  }
  struct Outcome {
    std::int64_t count = 0;
    int error = 0;
  };
  const fs::NativeFile file = accepted.file.file.get();
  const std::uint64_t size = accepted.version.size;
  asio::steady_timer timer(socket.get_executor());
  while (offset < size) {
    auto sending = fileWorkers_.Run([&, at = offset] {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kDirectSendBytes));
      const std::int64_t n = net::SendFromFile(duplicate.Get(), file, at, count);
      return Outcome{n, n < 0 ? errno : 0};
    });
    const Outcome outcome = co_await std::move(sending);
    if (!socket.is_open()) {  // a stop closed it meanwhile
      throw std::system_error(std::make_error_code(std::errc::operation_canceled), "closed");
    }
    if (outcome.count > 0) {
      offset += static_cast<std::uint64_t>(outcome.count);
      sent += static_cast<std::uint64_t>(outcome.count);
    } else if (outcome.count == 0) {
      throw FileChanged();  // it ended early
    } else if (outcome.error == EAGAIN || outcome.error == EWOULDBLOCK) {
      co_await WaitWritable(socket, timer, options_.idleLimit);
    } else if (outcome.error == EINVAL || outcome.error == ENOSYS) {
      co_return offset;  // not from this file: through memory
    } else if (outcome.error != EINTR) {
      throw std::system_error(outcome.error, std::generic_category(), "sendfile");
    }
  }
  auto checking = fileWorkers_.Run([&] { ExpectUnchanged(file, accepted.version); });
  co_await std::move(checking);
  co_return offset;
}

// Each piece is read on a worker while the one before it is sent: the network
// threads never touch the file, and a connection holds two pieces at most.
// After the first piece, a bare connection takes the rest straight from the
// file where it can (see SendFromFile).
asio::awaitable<void> RequestHandler::SendFile(ReplyStream& stream, Accepted& accepted, const asio::ip::address& group,
                                               std::uint64_t& sent) {
  using namespace asio::experimental::awaitable_operators;
  if (accepted.firstPieceError) {
    std::rethrow_exception(accepted.firstPieceError);
  }
  const fs::NativeFile file = accepted.file.file.get();
  std::vector<char> current = std::move(accepted.firstPiece);
  std::vector<char> next;
  std::uint64_t offset = current.size();
  // Only from the file system itself: a stand-in for it is read piece by piece.
  if (offset < accepted.version.size && stream.TakesRawBytes() && !options_.files.readAt) {
    auto sending = stream.Send(current, options_.idleLimit, sent);
    co_await std::move(sending);
    auto direct = SendFromFile(stream.Socket(), accepted, group, offset, sent);
    offset = co_await std::move(direct);
    if (offset == accepted.version.size) {
      co_return;
    }
    auto reading = fileWorkers_.Run(
        [&, at = offset] { ReadPiece(options_.files, file, accepted.version, at, stream.PieceSize(), current); });
    co_await std::move(reading);
    offset += current.size();
  }
  while (!current.empty()) {
    if (offset < accepted.version.size) {
      // Named first: g++ 12 mishandles temporaries with destructors inside a
      // co_await expression.
      auto reading = fileWorkers_.Run(
          [&, at = offset] { ReadPiece(options_.files, file, accepted.version, at, stream.PieceSize(), next); });
      auto sending = stream.Send(current, options_.idleLimit, sent);
      auto both = std::move(reading) && std::move(sending);
      try {
        co_await std::move(both);
      } catch (const asio::multiple_exceptions& errors) {
        std::rethrow_exception(errors.first_exception());
      }
      offset += next.size();
    } else {
      auto sending = stream.Send(current, options_.idleLimit, sent);
      co_await std::move(sending);
      next.clear();
    }
    std::swap(current, next);
  }
}

asio::awaitable<void> RequestHandler::Reply(ReplyStream& stream, const asio::ip::address& group,
                                            const std::string& peer, const std::string& where,
                                            const protocol::Request& request, Accepted accepted) {
  tcp::socket& socket = stream.Socket();
  // The label shows the whole path; log lines a shortened one, so that long
  // paths cannot fill the log.
  const std::string shownPath = text::EscapeControlBytes(accepted.path);
  const std::string loggedPath = text::ShownInLog(accepted.path);
  const std::uint64_t number = nextRequest_.fetch_add(1, std::memory_order_relaxed);
  events_.RecordLineOf(peer, number, "The demand was received from " + peer);
  events_.RequestAccepted(shownPath);
  events_.RecordLineOf(peer, number,
                       (request.encrypted ? "Sending Encryption file of " : "Sending ") + loggedPath + " to " + peer);

  // Whatever fails in here, the connection is disconnected before the handler
  // ends; a reply that started and did not end whole is reset.
  bool replying = false;
  bool served = false;
  std::uint64_t count = 0;
  try {
    if (request.encrypted) {
      events_.LogLineOf(peer, "Under Encryption・・・・");
    }
    if (!accepted.file.file) {
      if (accepted.file.error == EBUSY) {
        // Windows: another program has the file open without sharing it. The
        // empty reply alone would leave the user guessing.
        events_.LogLineOf(peer, loggedPath + " is held open by another program: nothing was sent.");
      }
      throw std::system_error(accepted.file.error, std::generic_category(), "open");
    }
    if (request.encrypted) {
      std::function<void()> ended = [this, &peer] { events_.LogLineOf(peer, "Encryption end."); };
      // Named first: g++ 12 mishandles temporaries with destructors inside a
      // co_await expression.
      auto reply = SendCipherText(cipherReplies_, group, socket, accepted.file.file.get(), accepted.version,
                                  request.key.exponent, request.key.modulus, std::move(ended), count);
      const std::string notReplaced = co_await std::move(reply);
      if (!notReplaced.empty()) {
        // The client has the whole cipher text; only the copy kept here failed.
        events_.LogLineOf(peer, std::string(cipher::kScratchFileName) + " could not be replaced: " + notReplaced);
      }
    } else {
      replying = true;
      auto sending = SendFile(stream, accepted, group, count);
      co_await std::move(sending);
    }
    events_.LogLineOf(peer, "Sending " + std::to_string(count) + "bytes");
    events_.ReplySent(count);
    served = true;
  } catch (const NoRoomForCipherText& error) {
    trace::ReportCurrentException(where);
    events_.LogLineOf(peer, "The encryption of " + loggedPath + (error.Cut() ? " was cut off: " : " was refused: ") +
                                error.what() + ".");
    stream.Reset();
  } catch (const FileChanged&) {
    trace::ReportCurrentException(where);
    events_.LogLineOf(peer, loggedPath + " changed while it was sent: the reply was cut off with a reset.");
    stream.Reset();
  } catch (...) {
    trace::ReportCurrentException(where);
    // An encrypted reply has started once its first bytes went out: a modulus
    // of 0 still ends as an empty reply.
    if (replying || count > 0) {
      stream.Reset();
    }
  }
  if (!served) {
    events_.RequestUnserved(peer, number);
  }
  co_await stream.Finish();
}

}  // namespace lumivo::server
