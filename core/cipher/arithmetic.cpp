#include "core/cipher/arithmetic.h"

#include <array>

namespace lumivo::cipher {

DivisionByZero::DivisionByZero() : std::runtime_error("Division by zero") {}

std::int64_t Quot(std::int64_t a, std::int64_t b) {
  if (b == 0) {
    throw DivisionByZero();
  }
  if (b == -1) {
    // 0 - a in unsigned arithmetic: -a, and INT64_MIN stays INT64_MIN.
    return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(a));
  }
  return a / b;
}

std::string BuildExponentBits(std::int64_t exponent, std::int64_t& topBit) {
  // Digits are produced least significant first, so fill from the back.
  std::array<char, 64> digits{};
  std::size_t first = digits.size();
  std::int64_t count = 0;
  for (;;) {
    const std::int64_t r = Rem(exponent, 2);  // -1, 0 or 1
    digits[--first] = r != 0 ? '1' : '0';
    // exponent - r moves toward zero, so it cannot overflow.
    exponent = Quot(exponent - r, 2);
    if (exponent == 0) {
      break;
    }
    ++count;
  }
  topBit = count;
  return std::string(digits.data() + first, digits.size() - first);
}

std::int64_t ModPow(std::int64_t base, std::string_view bits, std::int64_t topBit, std::int64_t modulus) {
  if (topBit < 0 || static_cast<std::uint64_t>(topBit) >= bits.size()) {
    throw std::invalid_argument("ModPow: the bit count does not match the exponent bit text");
  }
  std::int64_t v = 1;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(topBit); ++i) {
    v = WrapMul(v, v);
    if (bits[i] == '1') {
      v = WrapMul(v, base);
    }
    v = Rem(v, modulus);
  }
  return v;
}

}  // namespace lumivo::cipher
