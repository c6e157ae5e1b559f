/*
 * Checks key generation by computing with its results: the private exponent must invert e modulo
 * (p - 1)(q - 1) and undo the public power for the byte values 0 to 255. The settings tests mostly
 * pass ReadKeyConstants a lookup function with fixed answers, so only the last test touches the
 * process environment, and it removes its variable again. Refused settings must arrive as
 * KeySettingError, and the settings tests compare its setting() with the name or names to blame.
 */
#include "core/cipher/keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/cipher/arithmetic.h"

namespace lumivo::cipher {
namespace {

// BuildExponentBits must run first: it returns the bits and also fills topBit, and ModPow needs
// both.
std::int64_t Power(std::int64_t base, std::int64_t exponent, std::int64_t modulus) {
  std::int64_t topBit = 0;
  const std::string bits = BuildExponentBits(exponent, topBit);
  return ModPow(base, bits, topBit, modulus);
}

void ExpectWorkingPair(const KeyConstants& k) {
  const KeyPair key = GenerateKeys(k);
  // For the defaults this is 882 * 646 = 569772. The private exponent for e = 13 is then 350629,
  // since 13 * 350629 = 4558177 = 8 * 569772 + 1.
  const std::int64_t phi = (k.p - 1) * (k.q - 1);
  EXPECT_EQ(key.PubExp, k.e);
  EXPECT_EQ(key.Modulus, k.p * k.q);
  EXPECT_EQ((key.PubExp * key.PrivExp) % phi, 1);
  // The inverse check alone would also accept an exponent with phi added to it; the range leaves
  // one possible value.
  EXPECT_GE(key.PrivExp, 1);
  EXPECT_LE(key.PrivExp, phi - 1);
  // A power is a remainder below the modulus, so a byte can only come back if the modulus is above
  // 255. The smallest one used here, 17 * 19 = 323, still leaves room.
  for (std::int64_t b = 0; b < 256; ++b) {
    EXPECT_EQ(Power(Power(b, key.PubExp, key.Modulus), key.PrivExp, key.Modulus), b)
        << "byte " << b << " under " << k.p << " " << k.q << " " << k.e;
  }
}

TEST(GenerateKeys, DefaultPairInvertsTheExponentAndRestoresEveryByte) {
  const KeyConstants defaults;
  EXPECT_EQ(defaults.p, 883);
  EXPECT_EQ(defaults.q, 647);
  EXPECT_EQ(defaults.e, 13);
  ExpectWorkingPair(defaults);
  EXPECT_EQ(GenerateKeys(defaults).Modulus, 571301);
}

TEST(GenerateKeys, OtherValidSettingsWork) {
  // 1021 * 2039 = 2081819 stays just below 2^21 = 2097152, while the pair refused further down,
  // 883 * 2377 = 2098891, lies just above it.
  ExpectWorkingPair({1021, 2039, 7});  // modulus near the exact limit
  ExpectWorkingPair({17, 19, 5});      // smallest kind of modulus that keeps bytes
  ExpectWorkingPair({647, 883, 65537});
}

TEST(GenerateKeys, IsRepeatableAndLogsAPairOfLinesPerCall) {
  std::vector<std::string> log;
  const auto append = [&log](std::string_view line) { log.emplace_back(line); };
  const KeyPair first = GenerateKeys(KeyConstants{}, append);
  const KeyPair second = GenerateKeys(KeyConstants{}, append);
  EXPECT_EQ(first.PubExp, second.PubExp);
  EXPECT_EQ(first.Modulus, second.Modulus);
  EXPECT_EQ(first.PrivExp, second.PrivExp);
  EXPECT_EQ(log, (std::vector<std::string>{"Under key generation・・・・", "End key generation.",
                                           "Under key generation・・・・", "End key generation."}));
}

TEST(GenerateKeys, RefusesConstantsThatCannotMakeAKey) {
  // e shares a factor with (p - 1)(q - 1): the search would never end.
  EXPECT_THROW(GenerateKeys({883, 647, 7}), KeySettingError);
  // With e = 0 every product with a private exponent is 0, so none can leave the remainder 1.
  EXPECT_THROW(GenerateKeys({883, 647, 0}), KeySettingError);
}

TEST(KeySettings, UnsetSettingsTakeTheDefaults) {
  const KeyConstants k = ReadKeyConstants([](std::string_view) { return std::nullopt; });
  EXPECT_EQ(k.p, 883);
  EXPECT_EQ(k.q, 647);
  EXPECT_EQ(k.e, 13);
}

TEST(KeySettings, ReadsValidValues) {
  // std::less<> lets find() take the string_view directly. The plus sign in "+7" is deliberate
  // input: it must be accepted and read as 7.
  const std::map<std::string, std::string, std::less<>> env = {
      {"LUMIVO_RSA_P", "1021"}, {"LUMIVO_RSA_Q", "2039"}, {"LUMIVO_RSA_E", "+7"}};
  const KeyConstants k = ReadKeyConstants([&env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  EXPECT_EQ(k.p, 1021);
  EXPECT_EQ(k.q, 2039);
  EXPECT_EQ(k.e, 7);
}

TEST(KeySettings, BadValuesAreErrorsNamingTheSetting) {
  const struct {
    const char* name;
    const char* value;
    const char* blamed;
  } cases[] = {
      {"LUMIVO_RSA_P", "abc", "LUMIVO_RSA_P"},
      {"LUMIVO_RSA_P", "", "LUMIVO_RSA_P"},
      {"LUMIVO_RSA_P", " 883", "LUMIVO_RSA_P"},
      {"LUMIVO_RSA_P", "99999999999999999999", "LUMIVO_RSA_P"},
      {"LUMIVO_RSA_P", "884", "LUMIVO_RSA_P"},
      {"LUMIVO_RSA_P", "1", "LUMIVO_RSA_P"},
      {"LUMIVO_RSA_P", "-883", "LUMIVO_RSA_P"},
      {"LUMIVO_RSA_P", "9223372036854775783", "LUMIVO_RSA_P"},
      {"LUMIVO_RSA_Q", "883", "LUMIVO_RSA_P, LUMIVO_RSA_Q"},   // same prime twice
      {"LUMIVO_RSA_Q", "2377", "LUMIVO_RSA_P, LUMIVO_RSA_Q"},  // 883 * 2377 > 2^21
      {"LUMIVO_RSA_E", "15", "LUMIVO_RSA_E"},                  // not a prime
      {"LUMIVO_RSA_E", "7", "LUMIVO_RSA_E"},                   // divides 882
      {"LUMIVO_RSA_E", "2", "LUMIVO_RSA_E"},
      {"LUMIVO_RSA_E", "1", "LUMIVO_RSA_E"},
      {"LUMIVO_RSA_E", "0", "LUMIVO_RSA_E"},
      {"LUMIVO_RSA_E", "-13", "LUMIVO_RSA_E"},
      {"LUMIVO_RSA_E", "569797", "LUMIVO_RSA_E"},  // a prime, but not below (p - 1)(q - 1)
      {"LUMIVO_RSA_E", "13 ", "LUMIVO_RSA_E"},
  };
  // Each row sets one variable and the lookup leaves the other two unset, so they take their
  // defaults. That is why Q = 883 alone clashes with P.
  for (const auto& c : cases) {
    const auto lookup = [&c](std::string_view name) -> std::optional<std::string> {
      if (name == c.name) {
        return std::string(c.value);
      }
      return std::nullopt;
    };
    try {
      ReadKeyConstants(lookup);
      // The checks sit in the catch block, so without this line an accepted bad value would pass
      // unnoticed.
      ADD_FAILURE() << c.name << "='" << c.value << "' was accepted";
    } catch (const KeySettingError& error) {
      EXPECT_EQ(error.setting(), c.blamed) << c.name << "='" << c.value << "'";
      EXPECT_NE(std::string(error.what()).find(c.blamed), std::string::npos) << error.what();
    }
  }
}

TEST(KeySettings, SmallModulusThatLosesBytesIsRefused) {
  try {
    // 7 * 11 = 77 cannot represent the bytes 77 to 255. The exponent 7 shares no factor with 6 *
    // 10 = 60, so the blame must fall on the primes alone.
    ValidateKeyConstants({7, 11, 7});
    ADD_FAILURE() << "a modulus of 77 was accepted";
  } catch (const KeySettingError& error) {
    EXPECT_EQ(error.setting(), "LUMIVO_RSA_P, LUMIVO_RSA_Q");
  }
}

// Sets (or with nullptr removes) a variable of the process's environment.
void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  ::_putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

TEST(KeySettings, ReadsTheProcessEnvironment) {
  SetEnvironment("LUMIVO_RSA_E", "7");
  try {
    ReadKeyConstantsFromEnvironment();
    ADD_FAILURE() << "LUMIVO_RSA_E=7 was accepted";
  } catch (const KeySettingError& error) {
    EXPECT_EQ(error.setting(), "LUMIVO_RSA_E");
  }
  // The environment belongs to the whole process: a 7 left here would make later reads of it throw
  // as well.
  SetEnvironment("LUMIVO_RSA_E", nullptr);
  EXPECT_EQ(ReadKeyConstantsFromEnvironment().e, 13);
}

}  // namespace
}  // namespace lumivo::cipher
