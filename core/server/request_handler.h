#pragma once

#include "core/server/file_access.h"
#include "core/platform/fs/containment.h"
#include "core/platform/fs/file_stamp.h"
#include "core/platform/net/tcp_server.h"
#include "core/protocol/line_budget.h"
#include "core/protocol/request.h"
#include "core/protocol/request_reader.h"
#include "core/server/encrypted_reply.h"
#include "core/server/encryption_slots.h"
#include "core/server/encryption_workers.h"
#include "core/server/permitted_folder.h"
#include "core/server/request_events.h"
#include "core/server/scratch_files.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivo::secure {
struct ServerSecurity;
}

namespace lumivo::server {

class ReplyStream;

// Serves one request on one accepted connection in three steps: reads the
// request (its folder checked against the permitted folder on arrival), checks
// the path against the permitted folder, and replies with the file or its
// cipher text, reporting through the events sink, then disconnects. Files are
// opened and read on worker threads only, so a file system that stops
// answering stalls only the replies that use it. A refused
// or failed request ends quietly for the user; the reason goes to the trace.
// Free of Qt; the window and lumivo-cli share it.
class RequestHandler {
 public:
  struct Options {
    // A request line longer than this closes the connection, silently.
    std::size_t maxLineLength = protocol::kMaxRequestLine;
    // This long without a complete request line closes the connection, silently.
    std::chrono::steady_clock::duration idleLimit = protocol::kRequestIdleLimit;
    // Chunks encrypted at once; further chunks wait for one of them to end.
    std::size_t maxEncryptions = kMaxEncryptionsAtOnce;
    // Request line bytes all connections may hold buffered at once.
    std::size_t requestBufferBudget = protocol::kRequestBufferBudget;
    // Free space an encryption leaves on the working directory's file system.
    std::uint64_t freeSpaceReserve = kFreeSpaceReserve;
    // Threads that file work may hold at once (see EncryptionWorkers).
    std::size_t maxFileWorkers = kMaxFileWorkers;
    // Files that replies hold open at once, and as many scratch files; a
    // reply beyond them waits its turn, by address. 0: half each of the
    // descriptor limit's file share (see net::FileDescriptorShare).
    std::size_t maxOpenFiles = 0;
    // How files are opened and read; the file system itself by default.
    FileAccess files;
    // Secure connections: with it, a connection whose first byte starts a TLS
    // handshake is served inside TLS, and the others as before (or not at
    // all, when it serves secure connections only). Without it, every
    // connection is served as before, its first byte not looked at.
    std::shared_ptr<const secure::ServerSecurity> security;
    // A TLS handshake that has not completed by then resets its connection.
    std::chrono::steady_clock::duration handshakeLimit = std::chrono::seconds(10);
  };

  // Both references must outlive the handler; the handler must outlive every
  // server that uses it (stop the server first).
  RequestHandler(const PermittedFolder& folder, RequestEvents& events);
  RequestHandler(const PermittedFolder& folder, RequestEvents& events, Options options);

  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  // One request; see net::TcpServer::Handler.
  asio::awaitable<void> Serve(asio::ip::tcp::socket& socket);

  // This handler as the connection handler of a net::TcpServer.
  net::TcpServer::Handler AsConnectionHandler();

 private:
  // A request that passed its checks: its path (UTF-8) and the file it names,
  // opened beneath the permitted folder (or why that open failed), with the
  // version it had when opened: the reply is that version or ends in a reset.
  // A plain reply's first piece is read with the open, in one turn of a
  // worker: a small file costs one.
  struct Accepted {
    std::string path;
    fs::InsideFile file;
    fs::FileStamp version;
    std::vector<char> firstPiece;
    std::exception_ptr firstPieceError;
  };

  // Decides on a request's folder line, keeping the folder it was matched
  // against in `folder`, which must outlive the check.
  protocol::FolderCheck AcceptsFolder(std::string& folder) const;
  // Runs on a file worker: the open, the stamp it is served as, and for a
  // plain reply its first piece (`pieceSize` bytes).
  std::optional<Accepted> Check(const std::string& folder, const protocol::Request& request, const std::string& where,
                                std::size_t pieceSize) const;
  // `group` is the peer as shared budgets count it (net::PeerGroup).
  asio::awaitable<void> Reply(ReplyStream& stream, const asio::ip::address& group, const std::string& peer,
                              const std::string& where, const protocol::Request& request, Accepted accepted);
  asio::awaitable<void> SendFile(ReplyStream& stream, Accepted& accepted, const asio::ip::address& group,
                                 std::uint64_t& sent);
  asio::awaitable<std::uint64_t> SendFromFile(asio::ip::tcp::socket& socket, const Accepted& accepted,
                                              const asio::ip::address& group, std::uint64_t offset,
                                              std::uint64_t& sent);
  // A connection that starts with a TLS handshake: the same request and reply
  // inside it. `group` is the peer as the buffer budget counts it: taken by
  // value, since the coroutine outlives the expression that calls it (`peer`
  // and `where` live in the caller's frame, which waits for it).
  asio::awaitable<void> ServeSecure(asio::ip::tcp::socket& socket, asio::ip::address group, const std::string& peer,
                                    const std::string& where);

  const PermittedFolder& folder_;
  RequestEvents& events_;
  Options options_;
  EncryptionSlots encryptionSlots_;
  // Descriptors for the files replies serve and for their scratch files, each
  // held from before the open to the end of the reply. An encrypted reply takes
  // its file's first, so no reply ever holds a scratch slot while it waits.
  EncryptionSlots fileDescriptors_;
  EncryptionSlots scratchDescriptors_;
  // Every open and read of a reply runs here, never on the network threads.
  EncryptionWorkers fileWorkers_;
  CipherReplyShared cipherReplies_;
  protocol::LineBudget lineBudget_;
  std::atomic<std::uint64_t> nextRequest_{1};
};

}  // namespace lumivo::server
