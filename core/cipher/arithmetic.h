#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Signed 64-bit arithmetic of the cipher and the two operations built on it.
//
// Every number is a signed 64-bit integer: products wrap around (low 64 bits),
// division truncates toward zero, the remainder has the dividend's sign, and a
// zero divisor raises DivisionByZero. Exponents and moduli arrive from the
// network, so every input has a defined result or that error.
namespace lumivo::cipher {

// Division or remainder by zero, e.g. a modulus of 0 sent by a client.
class DivisionByZero : public std::runtime_error {
 public:
  DivisionByZero();
};

// a * b keeping the low 64 bits.
constexpr std::int64_t WrapMul(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// a / b truncated toward zero; INT64_MIN / -1 wraps to INT64_MIN.
std::int64_t Quot(std::int64_t a, std::int64_t b);

// a rem b with the sign of a; a rem -1 is 0 for every a, INT64_MIN included.
inline std::int64_t Rem(std::int64_t a, std::int64_t b) {
  if (b == 0) {
    throw DivisionByZero();
  }
  if (b == -1) {
    return 0;
  }
  return a % b;
}

// The exponent bit text: the magnitude of `exponent` in base 2, most
// significant digit first, no leading zeros, "0" for 0 (13 -> "1101",
// -6 -> "110"). `topBit` receives its length minus one (0 to 63).
std::string BuildExponentBits(std::int64_t exponent, std::int64_t& topBit);

// base ^ exponent rem modulus by left-to-right square-and-multiply over the
// first topBit + 1 characters of `bits` (as BuildExponentBits made them). Each
// pass squares, multiplies by the base for a "1", then reduces once; the base
// itself is not reduced first. The result is the true modular power only while
// (modulus - 1)^2 * base fits in 64 bits (moduli up to 2,097,152 for bases below
// the modulus); beyond that the products wrap, without an error.
// Throws DivisionByZero for a modulus of 0, std::invalid_argument when topBit
// does not address a character of `bits`.
std::int64_t ModPow(std::int64_t base, std::string_view bits, std::int64_t topBit, std::int64_t modulus);

}  // namespace lumivo::cipher
