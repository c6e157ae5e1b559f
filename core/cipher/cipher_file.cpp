/*
 * Encrypts a plain file into a cipher file and decrypts a received file in place, reading and
 * writing in chunks so that file size does not set memory use. Encryption writes straight to the
 * target and removes it on failure. Decryption writes to a temporary file beside the received one
 * and renames it over that file only after everything has been written and closed. The helpers
 * turn system errors into filesystem_error, so that a caller learns which path failed.
 */
#include "core/cipher/cipher_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "core/cipher/cipher_stream.h"
#include "core/platform/fs/file_descriptor.h"
#include "core/platform/fs/replace.h"

namespace lumivo::cipher {
namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void ThrowFileError(const char* what, const stdfs::path& path, int error) {
  throw stdfs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Reads all it can into `buffer`; returns the count, 0 at the end.
std::size_t ReadFrom(const fs::FileDescriptor& file, char* buffer, std::size_t size, const stdfs::path& path) {
  try {
    return fs::Read(file.get(), buffer, size);
  } catch (const std::system_error& e) {
    ThrowFileError("cannot read", path, e.code().value());
  }
}

void WriteTo(const fs::FileDescriptor& file, const char* data, std::size_t size, const stdfs::path& path) {
  try {
    fs::WriteAll(file.get(), data, size);
  } catch (const std::system_error& e) {
    ThrowFileError("cannot write", path, e.code().value());
  }
}

// Closes a file written for keeping; a failed close is a failed write.
void CloseWritten(fs::FileDescriptor& file, const stdfs::path& path) {
  // Closing can report a write error that the earlier writes did not, so the result counts.
  if (const int error = file.Close()) {
    ThrowFileError("cannot write", path, error);
  }
}

fs::FileDescriptor OpenForReading(const stdfs::path& path) {
  int error = 0;
  fs::FileDescriptor file = fs::OpenForReading(path, error);
  if (!file) {
    ThrowFileError("cannot open for reading", path, error);
  }
  return file;
}

constexpr std::size_t kReadChunk = 64 * 1024;

// A new file beside `target`, created exclusively, for the decrypted bytes.
fs::FileDescriptor CreateTemporaryBeside(const stdfs::path& target, stdfs::path& temporary) {
  // Shared by all calls in the process and started at a random value, so concurrent decryptions
  // get different tags. The step is odd, so a tag repeats only after 2^64 calls.
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t tag = counter.fetch_add(0x9E3779B97F4A7C15ull);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".decrypting-%016llx", static_cast<unsigned long long>(tag));
    temporary = target;
    temporary += suffix;
    int error = 0;
    fs::FileDescriptor file = fs::CreateNewFile(temporary, error);
    if (file) {
      return file;
    }
    // Only a name already taken is worth another try; other errors would meet the next name as
    // well.
    if (error != EEXIST) {
      ThrowFileError("cannot create a temporary file", temporary, error);
    }
  }
  ThrowFileError("cannot create a temporary file", temporary, EEXIST);
}

}  // namespace

void EncryptToCipherFile(const stdfs::path& plainFile, std::int64_t exponent, std::int64_t modulus,
                         const stdfs::path& cipherFile) {
  ChunkEncryptor encryptor(exponent, modulus);
  const fs::FileDescriptor in = OpenForReading(plainFile);
  std::vector<unsigned char> input(kReadChunk);
  std::vector<char> output(ChunkEncryptor::OutputRoom(kReadChunk));
  std::size_t n = ReadFrom(in, reinterpret_cast<char*>(input.data()), input.size(), plainFile);

  // The first chunk is encrypted before the cipher file is touched, so that a
  // modulus of 0 leaves it alone.
  std::size_t size = encryptor.Encrypt(std::span(input.data(), n), output);
  int error = 0;
  fs::FileDescriptor out = fs::CreateOrTruncateFile(cipherFile, error);
  if (!out) {
    ThrowFileError("cannot create the cipher file", cipherFile, error);
  }
  try {
    // An empty plain file skips the loop and leaves an empty cipher file. The encryption after the
    // last read handles zero bytes, and its result is not written.
    while (n > 0) {
      WriteTo(out, output.data(), size, cipherFile);
      n = ReadFrom(in, reinterpret_cast<char*>(input.data()), input.size(), plainFile);
      size = encryptor.Encrypt(std::span(input.data(), n), output);
    }
    // Closed inside the try block, so a failed close also removes the cipher file.
    CloseWritten(out, cipherFile);
  } catch (...) {
    out.Reset();
    std::error_code ignored;
    stdfs::remove(cipherFile, ignored);
    throw;
  }
}

void DecryptCipherFile(std::int64_t privExp, std::int64_t modulus, const stdfs::path& receivedFile) {
  stdfs::path temporary;
  fs::FileDescriptor out;
  // The callback holds references to `out` and `temporary`, which are still empty here; both must
  // be set before the first Feed.
  StreamDecryptor decryptor(privExp, modulus, [&out, &temporary](std::span<const char> plain) {
    WriteTo(out, plain.data(), plain.size(), temporary);
  });
  // Opened before the temporary file is created, so a received file that cannot be read leaves
  // nothing behind.
  fs::FileDescriptor in = OpenForReading(receivedFile);
  out = CreateTemporaryBeside(receivedFile, temporary);
  try {
    std::vector<char> input(4 * kReadChunk);
    for (;;) {
      const std::size_t n = ReadFrom(in, input.data(), input.size(), receivedFile);
      if (n == 0) {
        break;
      }
      decryptor.Feed(std::span(input.data(), n));
    }
    // Must come before the close, so that any bytes still handed to the callback reach the file.
    decryptor.Finish();
    CloseWritten(out, temporary);
    in.Reset();
    // Until this point the received file is untouched, so an earlier failure leaves its cipher
    // text in place.
    fs::ReplaceByRename(temporary, receivedFile);
  } catch (...) {
    // Closes the temporary file before removing it; the error code overload keeps a failed removal
    // from replacing the original exception.
    out.Reset();
    std::error_code ignored;
    stdfs::remove(temporary, ignored);
    throw;
  }
}

}  // namespace lumivo::cipher
