#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

// The name of an identity: the SHA-256 of its public key (the DER form of the
// key with its algorithm), written for people to read aloud and compare.
namespace lumivo::secure {

class Fingerprint {
 public:
  using Bytes = std::array<std::uint8_t, 32>;

  explicit Fingerprint(const Bytes& bytes) : bytes_(bytes) {}

  // Throws std::runtime_error when OpenSSL cannot encode the key.
  static Fingerprint OfKey(EVP_PKEY* key);
  // The fingerprint of the certificate's public key; nothing without one.
  static std::optional<Fingerprint> OfCertificate(X509* certificate);

  // Base32 (A-Z, 2-7, as RFC 4648 has it; no padding) in groups of four joined
  // by '-': 13 groups, e.g. "MFRG-GZDF-...-YA". The letters avoid 0/O and 1/I.
  std::string Text() const;

  // Reads Text() back: case does not matter, and blanks and '-' between the
  // letters may be anywhere or nowhere. Nothing for anything else: another
  // length, another letter, or bits set past the 256th (a typing slip that
  // would otherwise name the same key as the right text).
  static std::optional<Fingerprint> Parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  auto operator<=>(const Fingerprint&) const = default;

 private:
  Bytes bytes_;
};

}  // namespace lumivo::secure
