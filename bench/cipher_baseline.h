#pragma once

#include <cstdint>
#include <filesystem>

// The per-byte cipher as first written, kept only as the peer the benchmark
// measures against: encryption builds the whole cipher text in memory with one
// ModPow and one decimal conversion per byte; decryption reads the whole text
// with 99,998-character line reads, deletes the file and appends each byte with
// its own open, write and close.
namespace lumivo::bench {

void BaselineEncrypt(const std::filesystem::path& plainFile, std::int64_t exponent, std::int64_t modulus,
                     const std::filesystem::path& cipherFile);

void BaselineDecrypt(std::int64_t privExp, std::int64_t modulus, const std::filesystem::path& receivedFile);

}  // namespace lumivo::bench
