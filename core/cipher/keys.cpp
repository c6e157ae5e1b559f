/*
 * Turns three settings, two primes and a public exponent, into a checked RSA key pair. A lookup
 * supplies each setting as text and a default stands in for an absent one. The constants are
 * checked once when read and again when a key is generated, so constants filled in by hand meet
 * the same rules. A rejected value surfaces as KeySettingError, which names the setting or
 * settings at fault.
 */
#include "core/cipher/keys.h"

#include <cstdlib>

#include "core/cipher/arithmetic.h"
#include "core/protocol/integers.h"

namespace lumivo::cipher {
namespace {

// Trial division; callers bound n by kExactModulusLimit first.
bool IsPrime(std::int64_t n) {
  if (n < 2) {
    return false;
  }
  for (std::int64_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) {
      return false;
    }
  }
  return true;
}

std::int64_t Gcd(std::int64_t a, std::int64_t b) {
  while (b != 0) {
    const std::int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

std::string Both() { return std::string(kFirstPrimeSetting) + ", " + std::string(kSecondPrimeSetting); }

// Only an absent setting takes the fallback; one that is present but does not parse raises an
// error.
std::int64_t ReadSetting(const SettingLookup& lookup, std::string_view name, std::int64_t fallback) {
  const std::optional<std::string> text = lookup(name);
  if (!text) {
    return fallback;
  }
  if (const auto value = protocol::ParseInt64(*text)) {
    return *value;
  }
  throw KeySettingError(std::string(name), "'" + *text + "' is not a whole number");
}

}  // namespace

// The base class is built first, so the message still reads `setting` before it is moved into the
// member.
KeySettingError::KeySettingError(std::string setting, const std::string& problem)
    : std::runtime_error("Bad RSA key setting " + setting + ": " + problem), setting_(std::move(setting)) {}

void ValidateKeyConstants(const KeyConstants& k) {
  // Ranges first, so that the product and the primality tests stay small.
  if (k.p < 2 || k.p > kExactModulusLimit || !IsPrime(k.p)) {
    throw KeySettingError(std::string(kFirstPrimeSetting), std::to_string(k.p) + " is not a prime of the key's range");
  }
  if (k.q < 2 || k.q > kExactModulusLimit || !IsPrime(k.q)) {
    throw KeySettingError(std::string(kSecondPrimeSetting), std::to_string(k.q) + " is not a prime of the key's range");
  }
  // (p - 1)(q - 1) below is the right count only for distinct primes.
  if (k.p == k.q) {
    throw KeySettingError(Both(), "the two primes must differ (both are " + std::to_string(k.p) + ")");
  }
  const std::int64_t modulus = k.p * k.q;  // both at most 2^21: no overflow
  if (modulus > kExactModulusLimit) {
    throw KeySettingError(Both(), "the modulus " + std::to_string(k.p) + " * " + std::to_string(k.q) + " = " +
                                      std::to_string(modulus) + " exceeds " + std::to_string(kExactModulusLimit));
  }
  if (modulus < 256) {
    throw KeySettingError(
        Both(), "the modulus " + std::to_string(modulus) + " is below 256, so not every byte value would survive");
  }
  const std::int64_t phi = (k.p - 1) * (k.q - 1);
  // Testing e against phi before IsPrime keeps the trial division short, since phi is below the
  // bounded modulus.
  if (k.e < 2 || k.e >= phi || !IsPrime(k.e)) {
    throw KeySettingError(std::string(kPublicExponentSetting),
                          std::to_string(k.e) + " is not a prime between 2 and " + std::to_string(phi - 1));
  }
  if (Gcd(phi, k.e) != 1) {
    throw KeySettingError(std::string(kPublicExponentSetting),
                          std::to_string(k.e) + " divides (p - 1)(q - 1) = " + std::to_string(phi));
  }
}

KeyConstants ReadKeyConstants(const SettingLookup& lookup) {
  const KeyConstants defaults;
  KeyConstants k;
  k.p = ReadSetting(lookup, kFirstPrimeSetting, defaults.p);
  k.q = ReadSetting(lookup, kSecondPrimeSetting, defaults.q);
  k.e = ReadSetting(lookup, kPublicExponentSetting, defaults.e);
  ValidateKeyConstants(k);
  return k;
}

KeyConstants ReadKeyConstantsFromEnvironment() {
  return ReadKeyConstants([](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  });
}

KeyPair GenerateKeys(const KeyConstants& k, const std::function<void(std::string_view line)>& log) {
  if (log) {
    log(kKeyGenerationStartLine);
  }
  ValidateKeyConstants(k);
  KeyPair key;
  key.PubExp = k.e;
  key.Modulus = WrapMul(k.p, k.q);
  std::int64_t t = 0;
  // Finds the smallest j for which j * phi + 1 is a multiple of e; the quotient is then the
  // inverse of e modulo phi. The search ends before j reaches e because validation made e coprime
  // to phi. With p = 17, q = 19, e = 5, phi is 288: 289 and 577 fail, 865 divides, and the private
  // exponent is 173.
  for (std::int64_t j = 1;; ++j) {
    t = WrapMul(WrapMul(j, k.p - 1), k.q - 1) + 1;
    if (Rem(t, key.PubExp) == 0) {
      break;
    }
  }
  key.PrivExp = Quot(t, key.PubExp);
  if (log) {
    log(kKeyGenerationEndLine);
  }
  return key;
}

}  // namespace lumivo::cipher
