#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

// The cipher-text format and its two operations.
//
// A cipher text is one record per byte of the plain file, back to back, with
// nothing before, between or after them: a length digit, then the encrypted
// byte in decimal (no sign, no leading zeros, "0" for zero) with as many
// characters as the length says. Two bytes that encrypt to 5 and 70 give
// "15270"; an empty file gives an empty text.
//
// Both operations stream: memory stays bounded whatever the file size.
namespace lumivo::cipher {

// The server's default scratch file for a cipher text.
inline constexpr std::string_view kScratchFileName = "angou.datafile";

// Writes the cipher text of `plainFile` under the public key (exponent,
// modulus) into `cipherFile` (created, or cut to nothing). Each byte b
// becomes the record of ModPow(b, exponent, modulus); a value that is negative
// or long under an odd key is written as it is ("-5" gives the record "2-5").
//
// Errors (the caller then sends nothing):
// - the plain file cannot be opened or read: std::filesystem::filesystem_error;
// - a modulus of 0: DivisionByZero, raised only when there is a first byte;
//   `cipherFile` is then not touched;
// - `cipherFile` cannot be created or written: std::filesystem::filesystem_error.
// After an error raised once `cipherFile` was created, it is removed, so no
// partial text is left looking complete.
void EncryptToCipherFile(const std::filesystem::path& plainFile, std::int64_t exponent, std::int64_t modulus,
                         const std::filesystem::path& cipherFile);

// Turns the cipher text in `receivedFile` back into the plain bytes with the
// private key (privExp, modulus). Each value v gives the byte
// ModPow(v, privExp, modulus) & 0xFF.
//
// The bytes go to a temporary file beside `receivedFile`, which replaces it only
// once the whole text has decrypted. On any error `receivedFile` stays exactly
// as it was and the error reaches the caller:
// - protocol::ConversionError for a record whose length character is not a
//   digit (the text of that one character), a length of "0" or a text that ends
//   right after a length digit (the empty text), or a value that is not a
//   signed 32-bit whole number (that value's text). A text that ends inside a
//   value decrypts the characters that are there.
// - DivisionByZero for a modulus of 0, at the first value.
// - std::filesystem::filesystem_error when `receivedFile` cannot be opened or
//   read, or the temporary file cannot be written or moved into place.
// An empty received file decrypts to an empty file.
void DecryptCipherFile(std::int64_t privExp, std::int64_t modulus, const std::filesystem::path& receivedFile);

}  // namespace lumivo::cipher
