/*
 * Hashes a public key's DER form with SHA-256 and turns the 32 bytes into base32 text and back.
 * Text() and Parse() mirror each other: both move bits through a small buffer, eight at a time on
 * the byte side and five on the letter side. OfCertificate() goes through OfKey(), so a key and
 * its certificate give the same fingerprint.
 */
#include "core/secure/fingerprint.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace lumivo::secure {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// 256 bits in letters of five: the last letter carries one bit that must be 0.
constexpr std::size_t kLetters = (256 + 4) / 5;
constexpr std::size_t kGroup = 4;

// Gives 0-25 for letters of either case and 26-31 for '2'-'7', the positions in kAlphabet; '0',
// '1', '8' and '9' give -1.
int LetterValue(char c) {
  if (c >= 'a' && c <= 'z') {
    return c - 'a';
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= '2' && c <= '7') {
    return c - '2' + 26;
  }
  return -1;
}

}  // namespace

Fingerprint Fingerprint::OfKey(EVP_PKEY* key) {
  // Starting from null makes i2d_PUBKEY allocate the buffer, which `owned` then frees on the
  // throwing path too.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) {
    throw std::runtime_error("The public key cannot be encoded.");
  }
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(der, [](unsigned char* p) { OPENSSL_free(p); });
  Bytes bytes{};
  unsigned int size = 0;
  if (EVP_Digest(der, static_cast<std::size_t>(length), bytes.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != bytes.size()) {
    throw std::runtime_error("The public key cannot be hashed.");
  }
  return Fingerprint(bytes);
}

std::optional<Fingerprint> Fingerprint::OfCertificate(X509* certificate) {
  EVP_PKEY* key = certificate != nullptr ? X509_get0_pubkey(certificate) : nullptr;
  if (key == nullptr) {
    return std::nullopt;
  }
  try {
    return OfKey(key);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::string Fingerprint::Text() const {
  std::string text;
  text.reserve(kLetters + kLetters / kGroup);
  unsigned buffer = 0;
  int bits = 0;
  std::size_t letters = 0;
  const auto put = [&](unsigned value) {
    if (letters > 0 && letters % kGroup == 0) {
      text += '-';
    }
    text += kAlphabet[value & 31];
    ++letters;
  };
  // Bytes 0x61 0x62 give M (01100), F (00101) and R (10001), with one bit left over; `put` masks
  // off bits already used.
  for (const std::uint8_t byte : bytes_) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      put(buffer >> bits);
    }
  }
  // 256 bits fill 51 letters and leave one bit, so the 52nd letter is A or Q.
  if (bits > 0) {
    put(buffer << (5 - bits));
  }
  return text;
}

std::optional<Fingerprint> Fingerprint::Parse(std::string_view text) {
  Bytes bytes{};
  std::size_t letters = 0;
  std::size_t filled = 0;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '-') {
      continue;
    }
    const int value = LetterValue(c);
    if (value < 0 || ++letters > kLetters) {
      return std::nullopt;
    }
    buffer = (buffer << 5) | static_cast<unsigned>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes[filled++] = static_cast<std::uint8_t>(buffer >> bits);
    }
    // Only unused bits stay: after 52 letters (260 bits) these are the four padding bits, which
    // the last check wants to be 0.
    buffer &= (1u << bits) - 1;
  }
  if (letters != kLetters || buffer != 0) {
    return std::nullopt;
  }
  return Fingerprint(bytes);
}

}  // namespace lumivo::secure
