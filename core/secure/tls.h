#pragma once

#include "core/secure/fingerprint.h"
#include "core/secure/identity.h"
#include "core/secure/trust_store.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// TLS 1.3 between Lumivo programs, each side presenting its identity's
// certificate. Nobody signs these certificates: a peer is known by its key's
// fingerprint, which the client pins per server and the server may look up in
// its list of allowed clients. OpenSSL does the protocol; this only decides
// whom to accept.
namespace lumivo::secure {

// The first byte of every TLS connection (a handshake record). A request line
// of the plain protocol never starts with it in practice: it is a control byte.
inline constexpr unsigned char kHandshakeRecordByte = 0x16;

// Longest time either side waits for the handshake to complete.
inline constexpr std::chrono::seconds kHandshakeLimit{10};

// A TLS stream over a connection that someone else owns and closes (Asio's,
// for peers in tests).
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket&>;

// What a server needs to serve secure connections.
struct ServerSecurity {
  std::shared_ptr<asio::ssl::context> context;
  Fingerprint own;
  // Empty: every client is admitted (its fingerprint still logged).
  AllowList allowed;
  // Connections without TLS are refused.
  bool secureOnly = false;
};

// A server's context: TLS 1.3 only, `identity`'s certificate, client
// certificates asked for (and required when `allowed` is not empty), no
// session tickets, certificate chains bounded in size.
std::shared_ptr<const ServerSecurity> MakeServerSecurity(const Identity& identity, AllowList allowed, bool secureOnly);

// What one connection's handshake saw of its client.
struct ClientSeen {
  std::optional<Fingerprint> fingerprint;  // nothing: the client showed no certificate
  bool refused = false;                    // not on the list of allowed clients
};

// Makes the handshake of `ssl` (made from a ServerSecurity's context) write
// what it saw of the client to `seen`, which must outlive the handshake. The
// context checks the client against its list either way.
void WatchClient(SSL* ssl, ClientSeen& seen);

// How a client may come to trust a server it has not pinned yet.
struct TrustChoice {
  std::optional<Fingerprint> expected;  // trust it when it has this fingerprint
  bool trustNew = false;                // trust whatever it presents
};

// The check of one server by one secure fetch, SSH's way: a pinned key must be
// the one presented; an unknown key is accepted only as `choice` allows, and
// then pinned once the handshake has completed (Confirm).
class ServerCheck {
 public:
  enum class Verdict { kNotSeen, kPinned, kNewlyTrusted, kUnknown, kChanged, kNotExpected };

  // Reads the server's pin now: throws ListFileError for a list that cannot
  // be used, before anything is connected.
  ServerCheck(const Identity& own, TrustStore store, std::string host, std::uint16_t port, TrustChoice choice);

  // A client context for this server: TLS 1.3 only, `own`'s certificate, the
  // server's key checked by this object, which must outlive the context's use.
  std::shared_ptr<asio::ssl::context> Context();

  Verdict verdict() const { return verdict_; }
  // The server's fingerprint as presented, once the handshake got that far.
  const std::optional<Fingerprint>& Presented() const { return presented_; }

  // For a refused server: why, in words for the user (both fingerprints of a
  // changed key, and how to forget the old one). Empty otherwise.
  std::string Refusal() const;

  // After a completed handshake: pins a newly trusted key. Throws
  // ListFileError when the list cannot be written.
  void Confirm();

 private:
  bool Decide(const Fingerprint& presented);

  const Identity& own_;
  TrustStore store_;
  std::string host_;
  std::uint16_t port_;
  TrustChoice choice_;
  std::optional<Fingerprint> pinned_;
  std::optional<Fingerprint> presented_;
  Verdict verdict_ = Verdict::kNotSeen;
};

// The text of the client's error for a server that did not complete a
// handshake in time.
std::string HandshakeTimeoutText(std::chrono::seconds limit);

}  // namespace lumivo::secure
