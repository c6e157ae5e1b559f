#pragma once

#include "core/secure/fingerprint.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

// This installation's identity: an Ed25519 key with a self-signed certificate,
// kept in one owner-only file of the configuration folder and made at first
// need. The private key never leaves this object but into OpenSSL: nothing
// here prints or logs it.
namespace lumivo::secure {

// The identity file cannot be used; the message names it and says why.
class IdentityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kIdentityFileName[] = "identity.pem";

class Identity {
 public:
  ~Identity();
  Identity(Identity&&) noexcept;
  Identity& operator=(Identity&&) noexcept;

  // The identity kept in `folder`, made there (folder included, owner-only)
  // when there is none. Throws IdentityError for a file that is readable by
  // others than its owner (wider than mode 0600), cannot be read, or holds no
  // matching key and certificate, and when a new one cannot be written.
  static Identity LoadOrCreate(const std::filesystem::path& folder);

  // A new identity, in memory only (tests, a relay's own).
  static Identity Generate();

  const Fingerprint& fingerprint() const { return fingerprint_; }
  EVP_PKEY* key() const;
  X509* certificate() const;

 private:
  struct Keys;
  Identity(std::unique_ptr<Keys> keys, Fingerprint fingerprint);

  std::unique_ptr<Keys> keys_;
  Fingerprint fingerprint_;
};

}  // namespace lumivo::secure
