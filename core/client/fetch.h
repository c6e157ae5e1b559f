#pragma once

#include "core/cipher/keys.h"
#include "core/platform/net/tcp_client.h"
#include "core/protocol/port.h"
#include "core/protocol/request.h"
#include "core/secure/fingerprint.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

// The client's fetch: connect to a server, send the request lines, receive the
// reply into a local file until the server closes (an encrypted reply is
// decrypted as it arrives), and report every stage. Free of Qt: the window runs it on a worker
// thread and lumivo-cli on its main thread.
namespace lumivo::client {

// How long a fetch waits to be connected unless told otherwise.
inline constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(30);

// How long a secure fetch waits for the server's handshake.
inline constexpr std::chrono::milliseconds kHandshakeLimit = std::chrono::seconds(10);

// A fetch inside TLS between two Lumivo programs. The request asks for the
// plain reply (TLS protects it; the byte-wise cipher would add nothing), this
// program shows its identity, and the server's key must be the one pinned for
// host and port in the configuration folder, or is pinned as the choice below
// allows; a refused key stops the fetch before any request byte is sent.
struct SecureFetch {
  std::filesystem::path ConfigFolder;           // the identity and the trusted servers
  std::optional<secure::Fingerprint> Expected;  // trust an unknown server that has this key
  bool TrustNew = false;                        // trust an unknown server whatever its key
  std::chrono::milliseconds HandshakeLimit = kHandshakeLimit;
};

// The inputs of one fetch, as the client window's controls hold them (UTF-8).
struct FetchRequest {
  std::string SaveFolder;    // local folder; the separator is added when it lacks one
  std::string FileName;      // name of the wanted file
  std::string ServerFolder;  // folder on the server, the first request line
  std::string Host;          // server address or host name
  protocol::Port Port = protocol::Port::Default();
  bool Encrypt = false;  // ask for the encrypted reply
  // Longest silence of the server while the reply arrives; longer ends the
  // fetch as a broken transfer. Zero waits for ever.
  std::chrono::milliseconds ReplyIdleLimit = protocol::kReplyIdleLimit;
  // Longest wait for the name to resolve and the connection to be made;
  // longer ends the fetch before anything is sent. Zero leaves it to the system.
  std::chrono::milliseconds ConnectLimit = kConnectLimit;
  // The constants of the key pair of an encrypted fetch: settings that the
  // front end reads once (cipher::ReadKeyConstantsFromEnvironment), never the
  // fetch itself.
  cipher::KeyConstants Key{};
  // Set: a secure fetch, and Encrypt is ignored.
  std::optional<SecureFetch> Secure{};
};

// SaveFolder, the separator when it does not end with one (and is not
// empty), then FileName.
std::string LocalPath(const FetchRequest& request);
// ServerFolder immediately followed by FileName; nothing is inserted.
std::string RemotePath(const FetchRequest& request);

// The two lines of the empty-reply message, joined by a line feed.
inline constexpr char kEmptyReplyMessage[] = "No that file.\nThat a file is not found or it is 0 byte.";
// The suffix under which the bytes of a broken transfer are kept.
inline constexpr char kPartSuffix[] = ".part";
// What follows the local path in the name of the file a reply arrives in,
// before eight hex digits: "a.bin.lumivo-0badf00d".
inline constexpr char kTemporaryInfix[] = ".lumivo-";

// Where a fetch reports. Every call comes from the thread that runs the fetch,
// in the order of the events; none may throw.
class FetchEvents {
 public:
  virtual ~FetchEvents() = default;

  // One line for the log (it may hold line breaks).
  virtual void LogLine(const std::string& line) = 0;

  // A status text of the TCP client ("Connecting to %s." and the like). The
  // window's status handler logs it unchanged, which is what this default does.
  virtual void Status(const std::string& text) { LogLine(text); }

  // The server closed without sending anything: show `message` (the two lines
  // of kEmptyReplyMessage) and return only once the user has dismissed it.
  virtual void EmptyReply(const std::string& message) = 0;

  // Bytes of the reply received and written so far, after every piece (for an
  // encrypted fetch, those of the cipher text).
  virtual void Progress(std::uint64_t /*bytesReceived*/) {}

  // After every piece, in place of Progress: the bytes received and the bytes
  // of the file so far, which for an encrypted fetch are those decrypted from
  // the cipher text received (for a plain fetch the two are the same). By
  // default only the first go on, to Progress.
  virtual void TransferProgress(std::uint64_t bytesReceived, std::uint64_t /*fileBytes*/) { Progress(bytesReceived); }
};

enum class FetchResult {
  Success,     // "Success" was logged
  EmptyReply,  // the empty-reply message was shown and dismissed
  Refused,     // ServerFolder + " is not permitted." was logged
  Failed,      // anything else; see FetchOutcome::error
};

struct FetchOutcome {
  FetchResult result = FetchResult::Failed;
  // For Failed: the error's text.
  std::string error;
  // For Failed: true when the text already went to the log; otherwise the
  // caller shows it (the window in its error box, lumivo-cli on standard error).
  bool errorLogged = false;
  // A secure fetch refused a server whose key is not pinned yet: its
  // fingerprint, to show the user; trusting it means fetching again with it
  // as SecureFetch::Expected. Nothing was sent or written.
  std::optional<secure::Fingerprint> UntrustedServer{};
};

// One client with its TCP connection and its key fields, as the client window
// holds them: the connection a fetch leaves open (after a refusal) is closed by
// the next fetch's first step, and the key fields keep the pair of the last
// encrypted fetch.
class ClientFetch {
 public:
  ClientFetch();
  ~ClientFetch();
  ClientFetch(const ClientFetch&) = delete;
  ClientFetch& operator=(const ClientFetch&) = delete;

  // Runs one fetch to its end; blocks. Never throws: every failure ends in the
  // outcome. Not to be called again before it has returned. A stop requested
  // on `stop` (from any thread, before or during the fetch) ends a transfer
  // like a broken one: the bytes so far (if any) are kept under the local path plus
  // ".part", "Cancelled by the user." is logged, and there is no "Success".
  FetchOutcome Run(const FetchRequest& request, FetchEvents& events, std::stop_token stop = {});

  // The key fields; 0 until the first encrypted fetch.
  std::int64_t PubExp() const { return pubExp_; }
  std::int64_t Modulus() const { return modulus_; }
  std::int64_t PrivExp() const { return privExp_; }

  // Whether the connection of an earlier fetch is still open; not while Run runs.
  bool Connected() const { return tcp_.Connected(); }

 private:
  // The fetch itself, step by step; what it throws, Run turns into the outcome.
  FetchOutcome Fetch(const FetchRequest& request, FetchEvents& events);
  // Makes the key pair of an encrypted request into the key fields; the public key.
  protocol::RequestKey MakeKey(const FetchRequest& request, FetchEvents& events);
  // The connected step: sends the request lines. False when the server refused
  // the folder (logged).
  bool IdTCPClient1Connected(const FetchRequest& request, const protocol::Request& wire, FetchEvents& events);

  net::TcpClient tcp_;
  std::int64_t pubExp_ = 0;
  std::int64_t modulus_ = 0;
  std::int64_t privExp_ = 0;
};

}  // namespace lumivo::client
