/*
 * Pins the 64-bit integer arithmetic that the cipher's keys and records rest on: truncating
 * division, wrapping multiplication and modular power. BuildExponentBits turns an exponent into
 * binary digits plus the index of the last one, and ModPow consumes that pair, so the Power helper
 * chains the two for tests that start from a number. The expectations fix results at the ends of
 * the int64 range too, where a wrapped value or DivisionByZero is the required outcome.
 */
#include "core/cipher/arithmetic.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace lumivo::cipher {
namespace {

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST(Arithmetic, DivisionTruncatesAndRemainderTakesDividendSign) {
  EXPECT_EQ(Quot(7, 2), 3);
  EXPECT_EQ(Quot(-7, 2), -3);
  EXPECT_EQ(Quot(7, -2), -3);
  EXPECT_EQ(Rem(-7, 2), -1);
  EXPECT_EQ(Rem(7, -2), 1);
  EXPECT_EQ(Rem(-7, -2), -1);
  EXPECT_EQ(Quot(kMin, -1), kMin);  // wraps, no trap
  EXPECT_EQ(Rem(kMin, -1), 0);
  // kMin is -kMax - 1, so one whole kMax goes in and -1 is left.
  EXPECT_EQ(Rem(kMin, kMax), -1);
  // 2 * (2^63 - 1) is 2^64 - 2, which is -2 modulo 2^64.
  EXPECT_EQ(WrapMul(kMax, 2), -2);
  EXPECT_EQ(WrapMul(kMin, -1), kMin);
  EXPECT_THROW(Quot(5, 0), DivisionByZero);
  EXPECT_THROW(Rem(5, 0), DivisionByZero);
}

// The sign is dropped, so -6 gives the digits of 6. The magnitude of kMin is 2^63, which needs 64
// digits and does not fit in a signed 64-bit integer.
TEST(BuildExponentBits, GivesMagnitudeInBaseTwoAndBitCount) {
  const struct {
    std::int64_t exponent;
    std::string bits;
    std::int64_t topBit;
  } cases[] = {
      {13, "1101", 3},
      {1, "1", 0},
      {0, "0", 0},
      {-6, "110", 2},
      {-1, "1", 0},
      {kMax, std::string(63, '1'), 62},
      {kMin, "1" + std::string(63, '0'), 63},
  };
  for (const auto& c : cases) {
    // No valid index is negative, so a call that leaves topBit unset fails the check below.
    std::int64_t topBit = -99;
    EXPECT_EQ(BuildExponentBits(c.exponent, topBit), c.bits) << c.exponent;
    EXPECT_EQ(topBit, c.topBit) << c.exponent;
  }
}

std::int64_t Power(std::int64_t base, std::int64_t exponent, std::int64_t modulus) {
  std::int64_t topBit = 0;
  const std::string bits = BuildExponentBits(exponent, topBit);
  return ModPow(base, bits, topBit, modulus);
}

TEST(ModPow, KnownResults) {
  EXPECT_EQ(ModPow(4, "1101", 3, 497), 445);
  // 2^10 is 1024, and 1024 rem 1000 is 24.
  EXPECT_EQ(ModPow(2, "1010", 3, 1000), 24);
  EXPECT_EQ(ModPow(7, "0", 0, 2), 1);
  EXPECT_EQ(ModPow(7, "0", 0, 571301), 1);
  // Even the empty product 1 is reduced, hence 0 under modulus 1.
  EXPECT_EQ(ModPow(7, "0", 0, 1), 0);
  EXPECT_EQ(Power(0, 13, 571301), 0);
  EXPECT_EQ(Power(0, kMax, 571301), 0);
  // Only the first topBit + 1 characters count.
  EXPECT_EQ(ModPow(4, "11010", 3, 497), 445);
}

TEST(ModPow, NegativeModulusActsAsItsMagnitude) {
  for (std::int64_t base : {0, 1, 2, 200, 255, 571300}) {
    for (std::int64_t exponent : {0, 1, 13, 395933}) {
      EXPECT_EQ(Power(base, exponent, -571301), Power(base, exponent, 571301)) << base << "^" << exponent;
    }
  }
}

TEST(ModPow, ReducesOnlyOncePerPassSoLargeValuesWrap) {
  // 2^64 wraps to 0 before the reduction sees it.
  EXPECT_EQ(Power(2, 64, kMax), 0);
  // (-1)^odd stays -1; the remainder keeps the sign.
  EXPECT_EQ(Power(-1, kMax, kMax), -1);
  // INT64_MIN rem -1 inside the loop must not trap.
  EXPECT_EQ(Power(kMin, 1, -1), 0);
  EXPECT_EQ(Power(kMin, 1, kMin), 0);
  EXPECT_EQ(Power(kMin, 1, kMax), -1);
}

TEST(ModPow, ZeroModulusFailsAndTopBitMustMatchTheBits) {
  EXPECT_THROW(ModPow(5, "1101", 3, 0), DivisionByZero);
  // Exponent 0 is no way round the division: a zero modulus throws here too.
  EXPECT_THROW(ModPow(0, "0", 0, 0), DivisionByZero);
  // "1101" has indexes 0 to 3, so 4 points past its end.
  EXPECT_THROW(ModPow(5, "1101", 4, 7), std::invalid_argument);
  EXPECT_THROW(ModPow(5, "1101", -1, 7), std::invalid_argument);
  EXPECT_THROW(ModPow(5, "", 0, 7), std::invalid_argument);
}

// Exponent and modulus come from the network: every combination of the corner
// values ends in a value (of magnitude below the modulus's) or DivisionByZero.
// Run under the sanitizers this also shows the absence of undefined behaviour.
TEST(ModPow, EveryCornerCombinationEndsInAValueOrDivisionByZero) {
  const std::int64_t corners[] = {0, 1, -1, 2, -2, 13, 255, kMin, kMin + 1, kMax, kMax - 1};
  for (std::int64_t exponent : corners) {
    std::int64_t topBit = 0;
    const std::string bits = BuildExponentBits(exponent, topBit);
    ASSERT_GE(topBit, 0);
    ASSERT_LE(topBit, 63);
    for (std::int64_t modulus : corners) {
      for (std::int64_t base : corners) {
        if (modulus == 0) {
          EXPECT_THROW(ModPow(base, bits, topBit, modulus), DivisionByZero);
          continue;
        }
        const std::int64_t v = ModPow(base, bits, topBit, modulus);
        // -kMin overflows, so for this modulus the call only has to return.
        if (modulus != kMin) {
          const std::int64_t magnitude = modulus < 0 ? -modulus : modulus;
          // A negative base can leave a negative remainder, so magnitudes are compared.
          EXPECT_LT(v < 0 ? -v : v, magnitude) << base << " " << exponent << " " << modulus;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumivo::cipher
