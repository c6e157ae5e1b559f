// The OpenSSL that the programs link (the system's on Linux, a static build on
// Windows) does what secure connections need: an Ed25519 identity with a
// self-signed certificate made in memory and read back from PEM, and TLS 1.3
// handshakes with X25519 and each cipher suite, both ends authenticated, over
// a real connection on 127.0.0.1 through Asio's SSL stream.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivo {
namespace {

using asio::ip::tcp;
using Stream = asio::ssl::stream<tcp::socket>;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + ERR_error_string(ERR_get_error(), nullptr));
  }
}

std::vector<unsigned char> RawPublicKey(const EVP_PKEY* key) {
  size_t size = 0;
  Check(EVP_PKEY_get_raw_public_key(key, nullptr, &size) == 1, "public key size");
  std::vector<unsigned char> bytes(size);
  Check(EVP_PKEY_get_raw_public_key(key, bytes.data(), &size) == 1, "public key");
  return bytes;
}

std::string Pem(int (*write)(BIO*, const void*), const void* object) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio && write(bio.get(), object) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// An installation's identity as the programs keep it: the certificate and the
// private key in PEM, and the public key that names it.
struct Identity {
  std::string certificate_pem;
  std::string key_pem;
  std::vector<unsigned char> public_key;
};

Identity MakeIdentity(const char* name) {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  Check(key != nullptr, "Ed25519 key");
  CertificatePtr certificate(X509_new());
  Check(certificate != nullptr, "certificate");
  X509* c = certificate.get();
  Check(X509_set_version(c, X509_VERSION_3) == 1, "version");
  Check(ASN1_INTEGER_set(X509_get_serialNumber(c), 1) == 1, "serial number");
  Check(X509_gmtime_adj(X509_getm_notBefore(c), 0) != nullptr, "not before");
  Check(X509_gmtime_adj(X509_getm_notAfter(c), 10L * 365 * 24 * 60 * 60) != nullptr, "not after");
  X509_NAME* subject = X509_get_subject_name(c);
  Check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name), -1, -1,
                                   0) == 1,
        "subject");
  Check(X509_set_issuer_name(c, subject) == 1, "issuer");
  Check(X509_set_pubkey(c, key.get()) == 1, "certificate's key");
  // Ed25519 hashes inside its own signature: no digest of ours.
  Check(X509_sign(c, key.get(), nullptr) > 0, "self-signature");
  Identity identity;
  identity.certificate_pem =
      Pem([](BIO* bio, const void* x) { return PEM_write_bio_X509(bio, static_cast<const X509*>(x)); }, c);
  identity.key_pem = Pem(
      [](BIO* bio, const void* k) {
        return PEM_write_bio_PrivateKey(bio, static_cast<const EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key.get());
  identity.public_key = RawPublicKey(key.get());
  return identity;
}

// Both ends present their identity and ask for the other's; a self-signed
// certificate is accepted here because the programs pin the key after the
// handshake rather than trust an authority.
asio::ssl::context MakeContext(asio::ssl::context::method method, const Identity& own) {
  asio::ssl::context context(method);
  context.use_certificate(asio::buffer(own.certificate_pem), asio::ssl::context::pem);
  context.use_private_key(asio::buffer(own.key_pem), asio::ssl::context::pem);
  context.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  context.set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
  Check(SSL_CTX_set1_groups_list(context.native_handle(), "X25519") == 1, "groups");
  return context;
}

std::vector<unsigned char> PeerPublicKey(Stream& stream) {
  X509* certificate = SSL_get0_peer_certificate(stream.native_handle());
  Check(certificate != nullptr, "peer's certificate");
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  Check(key != nullptr && EVP_PKEY_is_a(key, "ED25519"), "peer's Ed25519 key");
  return RawPublicKey(key);
}

struct Outcome {
  std::exception_ptr server_error;
  std::exception_ptr client_error;
  std::string request_seen;
  std::string reply_seen;
  asio::error_code reply_end;
};

// A request from the client, a reply from the server, then the server's
// close_notify, which the client sees as the end of the stream.
Outcome Exchange(asio::io_context& io, Stream& server, Stream& client, const std::string& request,
                 const std::string& reply) {
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  Outcome outcome;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await acceptor.async_accept(server.next_layer(), asio::use_awaitable);
        co_await server.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        outcome.request_seen.resize(request.size());
        co_await asio::async_read(server, asio::buffer(outcome.request_seen), asio::use_awaitable);
        co_await asio::async_write(server, asio::buffer(reply), asio::use_awaitable);
        co_await server.async_shutdown(asio::use_awaitable);
      },
      [&](std::exception_ptr error) { outcome.server_error = error; });
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await client.next_layer().async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        co_await client.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        co_await asio::async_write(client, asio::buffer(request), asio::use_awaitable);
        co_await asio::async_read(client, asio::dynamic_buffer(outcome.reply_seen),
                                  asio::redirect_error(asio::use_awaitable, outcome.reply_end));
        co_await client.async_shutdown(asio::use_awaitable);
      },
      [&](std::exception_ptr error) { outcome.client_error = error; });
  io.run();
  return outcome;
}

std::string What(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(OpenSsl, MakesAnEd25519IdentityInPem) {
  const Identity identity = MakeIdentity("lumivo test");
  EXPECT_EQ(identity.public_key.size(), 32u);
  EXPECT_EQ(identity.certificate_pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(identity.key_pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  // Read back, the certificate verifies under its own key.
  BioPtr bio(BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size())));
  CertificatePtr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1);
  EXPECT_EQ(RawPublicKey(X509_get0_pubkey(certificate.get())), identity.public_key);
  EXPECT_NE(MakeIdentity("lumivo test").public_key, identity.public_key) << "every identity is a new key";
}

TEST(OpenSsl, CompletesTls13HandshakesWithEachCipherSuite) {
  const Identity server_identity = MakeIdentity("server");
  const Identity client_identity = MakeIdentity("client");
  // Large enough for many records in both directions.
  const std::string request(100'000, 'q');
  std::string reply(1 << 20, '\0');
  for (size_t i = 0; i < reply.size(); ++i) {
    reply[i] = static_cast<char>(i * 7 % 251);
  }
  for (const char* suite : {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"}) {
    SCOPED_TRACE(suite);
    asio::io_context io;
    asio::ssl::context server_context = MakeContext(asio::ssl::context::tlsv13_server, server_identity);
    asio::ssl::context client_context = MakeContext(asio::ssl::context::tlsv13_client, client_identity);
    Check(SSL_CTX_set_ciphersuites(client_context.native_handle(), suite) == 1, "cipher suite");
    Stream server(io, server_context);
    Stream client(io, client_context);

    const Outcome outcome = Exchange(io, server, client, request, reply);
    ASSERT_FALSE(outcome.server_error) << What(outcome.server_error);
    ASSERT_FALSE(outcome.client_error) << What(outcome.client_error);
    EXPECT_EQ(outcome.request_seen, request);
    EXPECT_EQ(outcome.reply_seen == reply, true) << "reply of " << outcome.reply_seen.size() << " bytes differs";
    EXPECT_EQ(outcome.reply_end, asio::error::eof)
        << "the reply ends with close_notify: " << outcome.reply_end.message();
    for (Stream* end : {&server, &client}) {
      SSL* ssl = end->native_handle();
      EXPECT_EQ(SSL_version(ssl), TLS1_3_VERSION) << SSL_get_version(ssl);
      EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)), suite);
      EXPECT_EQ(SSL_get_negotiated_group(ssl), NID_X25519);
    }
    EXPECT_EQ(PeerPublicKey(client), server_identity.public_key);
    EXPECT_EQ(PeerPublicKey(server), client_identity.public_key);
  }
}

// The check above would pass on a library that let anything through: a client
// that stops at TLS 1.2 must get no connection from a TLS 1.3 server.
TEST(OpenSsl, RefusesAPeerWithoutTls13) {
  const Identity identity = MakeIdentity("peer");
  asio::io_context io;
  asio::ssl::context server_context = MakeContext(asio::ssl::context::tlsv13_server, identity);
  asio::ssl::context client_context = MakeContext(asio::ssl::context::tls_client, identity);
  SSL_CTX_set_max_proto_version(client_context.native_handle(), TLS1_2_VERSION);
  Stream server(io, server_context);
  Stream client(io, client_context);

  const Outcome outcome = Exchange(io, server, client, "request", "reply");
  EXPECT_TRUE(outcome.server_error);
  EXPECT_TRUE(outcome.client_error);
  EXPECT_EQ(outcome.request_seen, "");
  EXPECT_EQ(outcome.reply_seen, "");
}

}  // namespace
}  // namespace lumivo
