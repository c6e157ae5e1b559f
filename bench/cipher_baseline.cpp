/*
 * Turns a file into a run of decimal records and back, with one modular exponentiation per byte.
 * Encryption raises each byte to the exponent and writes the result as one digit for its length
 * followed by its decimal digits. Decryption walks those records in order and puts the recovered
 * bytes in place of the received file. Both expand their exponent into bits once, before the byte
 * loop, and throw when a file cannot be opened.
 */
#include "cipher_baseline.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cipher/arithmetic.h"
#include "core/protocol/integers.h"

namespace lumivo::bench {

void BaselineEncrypt(const std::filesystem::path& plainFile, std::int64_t exponent, std::int64_t modulus,
                     const std::filesystem::path& cipherFile) {
  std::int64_t topBit = 0;
  const std::string bits = cipher::BuildExponentBits(exponent, topBit);
  std::FILE* in = std::fopen(plainFile.c_str(), "r+b");
  if (in == nullptr) {
    throw std::runtime_error("cannot open " + plainFile.string());
  }
  std::string text;
  for (int ch = std::fgetc(in); ch != EOF; ch = std::fgetc(in)) {
    const std::int64_t c = cipher::ModPow(ch, bits, topBit, modulus);
    const std::string s = std::to_string(c);
    // A result of 2753 becomes "42753". The length has to stay a single digit, because decryption
    // reads exactly one character for it.
    text += std::to_string(s.size());
    text += s;
  }
  std::fclose(in);
  std::FILE* out = std::fopen(cipherFile.c_str(), "w+b");
  if (out == nullptr) {
    throw std::runtime_error("cannot create " + cipherFile.string());
  }
  std::fprintf(out, "%s", text.c_str());
  std::fclose(out);
}

void BaselineDecrypt(std::int64_t privExp, std::int64_t modulus, const std::filesystem::path& receivedFile) {
  std::int64_t topBit = 0;
  const std::string bits = cipher::BuildExponentBits(privExp, topBit);
  std::FILE* in = std::fopen(receivedFile.c_str(), "r+b");
  if (in == nullptr) {
    throw std::runtime_error("cannot open " + receivedFile.string());
  }
  std::vector<char> buffer(99'999);
  std::string text;
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), in) != nullptr) {
    text += buffer.data();
  }
  std::fclose(in);
  // The loop below reopens this path in append mode, so the old cipher text has to be gone first;
  // its content is already in text.
  std::remove(receivedFile.c_str());

  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t length = protocol::ToInt32(std::string_view(&text[pos], 1));
    const std::string value = text.substr(pos + 1, static_cast<std::size_t>(length));
    const std::int64_t c = protocol::ToInt32(value);
    const std::int64_t m = cipher::ModPow(c, bits, topBit, modulus);
    std::FILE* out = std::fopen(receivedFile.c_str(), "a+b");
    if (out == nullptr) {
      throw std::runtime_error("cannot append to " + receivedFile.string());
    }
    std::fprintf(out, "%c", static_cast<int>(m));
    std::fclose(out);
    // Steps over the length digit and the number: for "42753" at position 0 the next record starts
    // at 5.
    pos += static_cast<std::size_t>(length) + 1;
  }
}

}  // namespace lumivo::bench
