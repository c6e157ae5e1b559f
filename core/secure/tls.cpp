/*
 * Sets up the OpenSSL contexts of both sides and decides in their verify callbacks whether the
 * peer's key is acceptable. Prepare() gives a context the settings the two sides share;
 * MakeServerSecurity() then adds the check against the allowed clients, ServerCheck::Context() the
 * check against the pinned key. On the client the order is constructor (reads the pin), Context(),
 * handshake (sets the verdict), then Confirm() on success or Refusal() on failure.
 */
#include "core/secure/tls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace lumivo::secure {
namespace {

// A certificate of ours is about 400 bytes; a peer sending more during its
// handshake is cut off there, so that a stalled handshake holds little memory.
constexpr long kMaxCertificateList = 16 * 1024;

// The settings both sides share: TLS 1.3 only, no session resumption (a
// resumed session would skip the check of the peer's key), bounded buffers.
void Prepare(asio::ssl::context& context, const Identity& identity) {
  // The context takes its own references to the certificate and key, so it does not depend on
  // `identity` staying alive. The last call checks that the two belong together.
  SSL_CTX* native = context.native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1 ||
      SSL_CTX_use_certificate(native, identity.certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(native, identity.key()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    throw std::runtime_error("The identity cannot be used for secure connections.");
  }
  // AES-128-GCM first: as safe here as the 256-bit variant and a third less
  // work per byte with the processor's AES instructions; ChaCha20 for those
  // without them.
  if (SSL_CTX_set_ciphersuites(native, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384") !=
      1) {
    throw std::runtime_error("The ciphers of secure connections cannot be set.");
  }
  // With TLS 1.3 this option only changes the kind of ticket a server sends; MakeServerSecurity()
  // also sets their number to 0 to send none.
  SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_max_cert_list(native, kMaxCertificateList);
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
}

// The fingerprint of the peer's own certificate when the chain's check is at
// it; the certificates above it (if any) do not matter, its key does.
std::optional<Fingerprint> LeafFingerprint(asio::ssl::verify_context& context, bool& atLeaf) {
  // Depth 0 is the peer's own certificate; higher depths are its issuers. `atLeaf` lets callers
  // tell an issuer, which they let pass, from a leaf whose key gives no fingerprint.
  X509_STORE_CTX* store = context.native_handle();
  atLeaf = X509_STORE_CTX_get_error_depth(store) == 0;
  if (!atLeaf) {
    return std::nullopt;
  }
  return Fingerprint::OfCertificate(X509_STORE_CTX_get_current_cert(store));
}

// Where a server's connection keeps its ClientSeen.
int ClientSeenIndex() {
  // A static local is initialised once, even with several threads, so WatchClient() and the verify
  // callback use the same slot.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string ServerName(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

}  // namespace

std::shared_ptr<const ServerSecurity> MakeServerSecurity(const Identity& identity, AllowList allowed, bool secureOnly) {
  auto security = std::make_shared<ServerSecurity>(
      ServerSecurity{std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server), identity.fingerprint(),
                     std::move(allowed), secureOnly});
  Prepare(*security->context, identity);
  SSL_CTX_set_num_tickets(security->context->native_handle(), 0);
  // The callback does not run for a client that sends no certificate, so with a list it is
  // verify_fail_if_no_peer_cert that refuses such a client. Its ClientSeen then keeps its
  // defaults.
  security->context->set_verify_mode(security->allowed.Empty()
                                         ? asio::ssl::verify_peer
                                         : asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  // The security owns the context: the list outlives every check it makes.
  const ServerSecurity* checked = security.get();
  // OpenSSL's own result is ignored: these certificates are self-signed, so its chain check fails
  // for them, and the fingerprint decides instead. The plain pointer is deliberate, as a
  // shared_ptr to the security held by its own context would be a cycle that never gets freed.
  security->context->set_verify_callback([checked](bool, asio::ssl::verify_context& context) {
    bool atLeaf = false;
    const auto fingerprint = LeafFingerprint(context, atLeaf);
    if (!atLeaf) {
      return true;
    }
    // With an empty list even a certificate without a usable fingerprint is admitted; with a list
    // it is refused.
    const bool admitted = checked->allowed.Empty() || (fingerprint && checked->allowed.Contains(*fingerprint));
    X509_STORE_CTX* store = context.native_handle();
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // Null when WatchClient() was not called for this connection: nothing is recorded, but the
    // decision is the same.
    if (auto* seen = ssl != nullptr ? static_cast<ClientSeen*>(SSL_get_ex_data(ssl, ClientSeenIndex())) : nullptr) {
      seen->fingerprint = fingerprint;
      seen->refused = !admitted;
    }
    return admitted;
  });
  return security;
}

// Has to come before the handshake, as the callback looks up the slot while the handshake runs.
void WatchClient(SSL* ssl, ClientSeen& seen) { SSL_set_ex_data(ssl, ClientSeenIndex(), &seen); }

ServerCheck::ServerCheck(const Identity& own, TrustStore store, std::string host, std::uint16_t port,
                         TrustChoice choice)
    : own_(own), store_(std::move(store)), host_(std::move(host)), port_(port), choice_(choice) {
  // Uses the members because the parameters have been moved from. The pin is read once, so a later
  // change to the file does not affect this check.
  pinned_ = store_.Find(host_, port_);
}

std::shared_ptr<asio::ssl::context> ServerCheck::Context() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  Prepare(*context, own_);
  context->set_verify_mode(asio::ssl::verify_peer);
  context->set_verify_callback([this](bool, asio::ssl::verify_context& verify) {
    bool atLeaf = false;
    const auto fingerprint = LeafFingerprint(verify, atLeaf);
    if (!atLeaf) {
      return true;
    }
    // A leaf without a fingerprint is refused without reaching Decide(): the verdict stays
    // kNotSeen and Refusal() is empty.
    return fingerprint && Decide(*fingerprint);
  });
  return context;
}

// A pin outranks the choice: with key A pinned, a server presenting B is kChanged even if B is the
// expected fingerprint or trustNew is set. An expected fingerprint in turn outranks trustNew.
bool ServerCheck::Decide(const Fingerprint& presented) {
  presented_ = presented;
  if (pinned_) {
    verdict_ = *pinned_ == presented ? Verdict::kPinned : Verdict::kChanged;
  } else if (choice_.expected) {
    verdict_ = *choice_.expected == presented ? Verdict::kNewlyTrusted : Verdict::kNotExpected;
  } else {
    verdict_ = choice_.trustNew ? Verdict::kNewlyTrusted : Verdict::kUnknown;
  }
  return verdict_ == Verdict::kPinned || verdict_ == Verdict::kNewlyTrusted;
}

std::string ServerCheck::Refusal() const {
  const std::string server = ServerName(host_, port_);
  const std::string shown = presented_ ? presented_->Text() : std::string("(none)");
  const std::u8string file = store_.File().u8string();
  // The dereferences below rely on Decide(): kChanged is set only with a pin, kNotExpected only
  // with an expected fingerprint.
  switch (verdict_) {
    case Verdict::kUnknown:
      return "The server " + server + " is not trusted yet. Its fingerprint is " + shown +
             ". Compare it with the fingerprint the server's program shows (lumivo-cli identity), then trust it "
             "(lumivo-cli get --trust " +
             shown + "). Nothing was sent.";
    case Verdict::kChanged:
      return "The server " + server +
             " presents another key than the one trusted for it.\n  trusted:   " + pinned_->Text() +
             "\n  presented: " + shown +
             "\nSomeone may be in the middle of the connection, or the server has a new identity. Nothing was sent. "
             "If the server's program shows the presented fingerprint, forget the old one (lumivo-cli forget " +
             host_ + " " + std::to_string(port_) + ", or remove its line from " +
             std::string(file.begin(), file.end()) + ") and fetch again.";
    case Verdict::kNotExpected:
      return "The server " + server + " presents the fingerprint " + shown + ", not the one given to trust (" +
             choice_.expected->Text() + "). Nothing was sent.";
    case Verdict::kNotSeen:
    case Verdict::kPinned:
    case Verdict::kNewlyTrusted:
      break;
  }
  return {};
}

// The verdict moves to kPinned only after Remember() returns, so a failed write leaves it at
// kNewlyTrusted and the call can be repeated. With other verdicts it does nothing.
void ServerCheck::Confirm() {
  if (verdict_ == Verdict::kNewlyTrusted && presented_) {
    store_.Remember(host_, port_, *presented_);
    verdict_ = Verdict::kPinned;
  }
}

std::string HandshakeTimeoutText(std::chrono::seconds limit) {
  return "The server did not complete a secure handshake within " + std::to_string(limit.count()) +
         " s; it may not support secure connections.";
}

}  // namespace lumivo::secure
