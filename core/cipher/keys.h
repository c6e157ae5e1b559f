#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The client's key pair: a small textbook RSA key built from three constants.
// The constants are settings read from the environment; the pair is the same
// on every call, nothing random enters it.
namespace lumivo::cipher {

inline constexpr std::string_view kFirstPrimeSetting = "LUMIVO_RSA_P";
inline constexpr std::string_view kSecondPrimeSetting = "LUMIVO_RSA_Q";
inline constexpr std::string_view kPublicExponentSetting = "LUMIVO_RSA_E";

// The largest modulus for which ModPow of a value below the modulus stays exact
// in 64 bits: 2^21.
inline constexpr std::int64_t kExactModulusLimit = 2'097'152;

struct KeyConstants {
  std::int64_t p = 883;  // first prime
  std::int64_t q = 647;  // second prime
  std::int64_t e = 13;   // public exponent
};

// A key setting that cannot make a working key. setting() names the variable(s)
// at fault; the message names them too and says why.
class KeySettingError : public std::runtime_error {
 public:
  KeySettingError(std::string setting, const std::string& problem);
  const std::string& setting() const { return setting_; }

 private:
  std::string setting_;
};

// Throws KeySettingError unless: p and q are distinct primes; their product is
// at least 256 (every byte value must survive) and at most kExactModulusLimit;
// e is a prime below (p - 1)(q - 1) that shares no factor with it.
void ValidateKeyConstants(const KeyConstants& constants);

// Value of a setting by name; nullopt when it is not set.
using SettingLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the three settings (an unset one takes its default; a set one must be a
// whole number, optionally signed, with nothing around it) and validates them.
// Throws KeySettingError naming the setting; never falls back silently.
KeyConstants ReadKeyConstants(const SettingLookup& lookup);

// ReadKeyConstants on the process environment.
KeyConstants ReadKeyConstantsFromEnvironment();

struct KeyPair {
  std::int64_t PubExp = 0;
  std::int64_t Modulus = 0;
  std::int64_t PrivExp = 0;
};

inline constexpr std::string_view kKeyGenerationStartLine = "Under key generation・・・・";
inline constexpr std::string_view kKeyGenerationEndLine = "End key generation.";

// Makes the key pair: PubExp = e, Modulus = p * q, and PrivExp = t / e for the
// first j = 1, 2, ... at which t = (j * (p - 1)) * (q - 1) + 1 leaves no
// remainder by e. `log` (optional) receives kKeyGenerationStartLine before the
// work and kKeyGenerationEndLine after it; the client appends both to its log.
// Validates the constants first (after the start line) and throws
// KeySettingError for a bad set, so the search always ends within e - 1 steps.
KeyPair GenerateKeys(const KeyConstants& constants, const std::function<void(std::string_view line)>& log = nullptr);

}  // namespace lumivo::cipher
