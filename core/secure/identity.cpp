/*
 * Makes an Ed25519 key with a self-signed certificate and keeps both as PEM in one private file.
 * LoadOrCreate() reads that file; when it is missing, Generate() makes the pair, Pem() encodes it
 * and the file is written without replacing one that appeared meanwhile. The fingerprint is
 * computed from the key on both paths, never stored. The OpenSSL objects belong to Keys, and key()
 * and certificate() only lend pointers to them.
 */
#include "core/secure/identity.h"

#include "core/platform/fs/private_files.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <string>
#include <system_error>

namespace lumivo::secure {
namespace {

// A key and a certificate in PEM take well under 2 KiB.
constexpr std::size_t kIdentityFileLimit = 64 * 1024;
// The certificate only carries the key: its dates are not what is trusted.
constexpr long kValidDays = 100 * 365;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// u8string() gives UTF-8 whatever the platform's native path encoding, and the bytes are copied
// because char8_t text does not convert to std::string.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The key goes before the certificate because LoadOrCreate() reads them in that order from one
// BIO: a PEM read skips blocks of another kind, so looking for the key first would run past a
// certificate in front of it. No cipher is given, so the key is written unencrypted and the file's
// permissions are its protection.
std::string Pem(EVP_PKEY* key, X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(bio.get(), certificate) != 1) {
    throw IdentityError("The new identity cannot be encoded.");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  std::string text(data, static_cast<std::size_t>(size));
  // `data` points into the BIO's own memory, so this wipes that copy of the private key; the
  // returned text is the caller's to wipe.
  OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  return text;
}

}  // namespace

// Defined here so that the header needs no OpenSSL includes; the destructor and the moves are
// defaulted below, where this type is complete.
struct Identity::Keys {
  KeyPtr key;
  CertificatePtr certificate;
};

Identity::Identity(std::unique_ptr<Keys> keys, Fingerprint fingerprint)
    : keys_(std::move(keys)), fingerprint_(fingerprint) {}
Identity::~Identity() = default;
Identity::Identity(Identity&&) noexcept = default;
Identity& Identity::operator=(Identity&&) noexcept = default;

// A moved-from Identity has no keys_, so neither accessor may be called on it.
EVP_PKEY* Identity::key() const { return keys_->key.get(); }
X509* Identity::certificate() const { return keys_->certificate.get(); }

Identity Identity::Generate() {
  auto keys = std::make_unique<Keys>();
  keys->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  keys->certificate.reset(X509_new());
  X509* certificate = keys->certificate.get();
  if (!keys->key || !certificate) {
    throw IdentityError("A new identity cannot be made.");
  }
  std::uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  X509_NAME* name = X509_get_subject_name(certificate);
  // The chain stops at the first failing call, and the signature comes last because it covers all
  // the fields set before it. Version 2 means X.509 v3, as the field counts from 0. The shift
  // keeps the serial within 63 bits. The issuer is the subject's own name, and X509_sign gets no
  // digest because Ed25519 does its own hashing.
  const bool made =
      X509_set_version(certificate, 2) == 1 &&
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial >> 1) == 1 &&
      // A day back, for peers whose clocks are behind.
      X509_gmtime_adj(X509_getm_notBefore(certificate), -24 * 60 * 60) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(certificate), static_cast<int>(kValidDays), 0, nullptr) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lumivo"), -1, -1,
                                 0) == 1 &&
      X509_set_issuer_name(certificate, name) == 1 && X509_set_pubkey(certificate, keys->key.get()) == 1 &&
      X509_sign(certificate, keys->key.get(), nullptr) > 0;
  if (!made) {
    throw IdentityError("A new identity cannot be made.");
  }
  const Fingerprint fingerprint = Fingerprint::OfKey(keys->key.get());
  return Identity(std::move(keys), fingerprint);
}

Identity Identity::LoadOrCreate(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kIdentityFileName;
  const std::string shown = PathText(path);
  // Two rounds at most: the first may find no file and lose the race to create it, the second then
  // reads the winner's file. A file missing again in the second round is an error, not a reason to
  // keep trying.
  for (int attempt = 0;; ++attempt) {
    fs::PrivateFile file = fs::ReadPrivateFile(path, kIdentityFileLimit);
    switch (file.state) {
      case fs::PrivateFileState::Read:
        break;
      case fs::PrivateFileState::NotPrivate:
        throw IdentityError("The identity file " + shown + " cannot be used: " + file.problem + ".");
      case fs::PrivateFileState::Unreadable:
        throw IdentityError("The identity file " + shown + " cannot be read: " + file.problem + ".");
      case fs::PrivateFileState::Missing:
        if (attempt > 0) {
          throw IdentityError("The identity file " + shown + " vanished while it was made.");
        }
        // Only file system errors are reworded here; an IdentityError from Generate() or Pem()
        // passes through as it is.
        try {
          fs::MakePrivateFolder(folder);
          Identity fresh = Generate();
          std::string pem = Pem(fresh.key(), fresh.certificate());
          const bool mine = fs::WritePrivateFile(path, pem, false);
          OPENSSL_cleanse(pem.data(), pem.size());
          if (mine) {
            return fresh;
          }
        } catch (const std::system_error& error) {
          throw IdentityError("The identity file " + shown + " cannot be made: " + error.code().message() + ".");
        }
        continue;  // another program made it meanwhile: use that one
    }
    const auto cleanse = [&file] { OPENSSL_cleanse(file.bytes.data(), file.bytes.size()); };
    // The BIO reads file.bytes in place, without a copy, so the wipe has to wait until both PEM
    // blocks have been read. It comes before the check below, so a refused file is wiped as well.
    BioPtr bio(BIO_new_mem_buf(file.bytes.data(), static_cast<int>(file.bytes.size())));
    auto keys = std::make_unique<Keys>();
    if (bio) {
      keys->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
      keys->certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }
    cleanse();
    // The null tests come first because the calls after them need both objects. A key of another
    // type, or a certificate made for another key, is refused even when each parses.
    if (file.more || !keys->key || !keys->certificate || EVP_PKEY_id(keys->key.get()) != EVP_PKEY_ED25519 ||
        X509_check_private_key(keys->certificate.get(), keys->key.get()) != 1) {
      throw IdentityError("The identity file " + shown +
                          " holds no Ed25519 key with its certificate; move it away to make a new identity.");
    }
    const Fingerprint fingerprint = Fingerprint::OfKey(keys->key.get());
    return Identity(std::move(keys), fingerprint);
  }
}

}  // namespace lumivo::secure
