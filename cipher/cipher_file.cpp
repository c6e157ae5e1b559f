/*
 * Encrypts a plain file into a cipher file and decrypts a received cipher file in place, both in
 * chunks, so memory use does not grow with file size. Encryption pulls each chunk through a
 * ChunkEncryptor and writes the result. Decryption feeds chunks to a StreamDecryptor, whose
 * callback writes plain bytes to a temporary file that replaces the received one only after
 * everything succeeded. Failures travel as exceptions, and both functions delete their partial
 * output before passing them on.
 */
#include "cipher/cipher_file.h"

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cipher/cipher_stream.h"

namespace lumivo::cipher {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void ThrowFileError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A C stream that closes itself; Close() reports a failed final flush.
class File {
 public:
  File() = default;
  File(const fs::path& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {}
  // The source is left with a null stream, so exactly one File closes it.
  File(File&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Discard();
      file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
  }
  ~File() { Discard(); }

  explicit operator bool() const { return file_ != nullptr; }

  // Fills `buffer` as far as the file goes; returns the count, 0 at the end.
  std::size_t Read(char* buffer, std::size_t size, const fs::path& path) {
    const std::size_t n = std::fread(buffer, 1, size, file_);
    // A short count means either end of file or an error; only ferror tells them apart.
    if (n < size && std::ferror(file_) != 0) {
      ThrowFileError("cannot read", path, errno != 0 ? errno : EIO);
    }
    return n;
  }

  void Write(const char* data, std::size_t size, const fs::path& path) {
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
      ThrowFileError("cannot write", path, errno != 0 ? errno : EIO);
    }
  }

  // Closes without reporting; for ways out that already carry an error.
  void Discard() {
    if (std::FILE* file = std::exchange(file_, nullptr)) {
      std::fclose(file);
    }
  }

  // Needs an open stream. The member is cleared first because fclose ends the stream even when it
  // fails, so a Discard() after the throw does nothing. Buffered bytes may reach the disk only
  // here, so a full disk can show up now although each Write succeeded.
  void Close(const fs::path& path) {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
      ThrowFileError("cannot write", path, errno != 0 ? errno : EIO);
    }
  }

 private:
  std::FILE* file_ = nullptr;
};

File OpenForReading(const fs::path& path) {
  // Cleared so that a value left by an earlier call is not reported as the reason.
  errno = 0;
  File file(path, "rb");
  if (!file) {
    ThrowFileError("cannot open for reading", path, errno != 0 ? errno : ENOENT);
  }
  return file;
}

constexpr std::size_t kReadChunk = 64 * 1024;

// A new file beside `target`, created exclusively, for the decrypted bytes.
File CreateTemporaryBeside(const fs::path& target, fs::path& temporary) {
  // Random start, shared by all threads of the process. The step is odd, so the tags run through
  // all 64-bit values before one repeats.
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint64_t tag = counter.fetch_add(0x9E3779B97F4A7C15ull);
    // Needs 29 bytes: 12 for ".decrypting-", 16 hex digits and the terminator.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".decrypting-%016llx", static_cast<unsigned long long>(tag));
    temporary = target;
    temporary += suffix;
    errno = 0;
    // The "x" makes fopen fail with EEXIST on an existing name, which leads to another try with
    // the next tag; any other error ends the search at once.
    File file(temporary, "wbx");
    if (file) {
      return file;
    }
    if (errno != EEXIST) {
      ThrowFileError("cannot create a temporary file", temporary, errno != 0 ? errno : EIO);
    }
  }
  ThrowFileError("cannot create a temporary file", temporary, EEXIST);
}

}  // namespace

void EncryptToCipherFile(const fs::path& plainFile, std::int64_t exponent, std::int64_t modulus,
                         const fs::path& cipherFile, std::int64_t& topBit) {
  ChunkEncryptor encryptor(exponent, modulus);
  // Set before any file is opened, so the caller has it even when opening fails.
  topBit = encryptor.TopBit();
  File in = OpenForReading(plainFile);
  std::vector<unsigned char> input(kReadChunk);
  std::vector<char> output(ChunkEncryptor::OutputRoom(kReadChunk));
  std::size_t n = in.Read(reinterpret_cast<char*>(input.data()), input.size(), plainFile);

  // The first chunk is encrypted before the cipher file is touched, so that a
  // modulus of 0 leaves it alone.
  std::size_t size = encryptor.Encrypt(std::span(input.data(), n), output);
  errno = 0;
  File out(cipherFile, "wb");
  if (!out) {
    ThrowFileError("cannot create the cipher file", cipherFile, errno != 0 ? errno : EIO);
  }
  try {
    // A file of 100,000 bytes takes two rounds, 65,536 and then 34,464 bytes; the next read gives
    // 0 and ends the loop. An empty file skips the loop and leaves an empty cipher file.
    while (n > 0) {
      out.Write(output.data(), size, cipherFile);
      n = in.Read(reinterpret_cast<char*>(input.data()), input.size(), plainFile);
      size = encryptor.Encrypt(std::span(input.data(), n), output);
    }
    out.Close(cipherFile);
  } catch (...) {
    out.Discard();
    std::error_code ignored;
    fs::remove(cipherFile, ignored);
    throw;
  }
}

void DecryptCipherFile(std::int64_t privExp, std::int64_t modulus, const fs::path& receivedFile, std::int64_t& topBit) {
  fs::path temporary;
  File out;
  // Captures by reference: `out` and `temporary` are filled in below, before the first Feed, and
  // are declared earlier so that they outlive the decryptor.
  StreamDecryptor decryptor(privExp, modulus, [&out, &temporary](std::span<const char> plain) {
    out.Write(plain.data(), plain.size(), temporary);
  });
  topBit = decryptor.TopBit();
  File in = OpenForReading(receivedFile);
  // Stays outside the try: after a failed creation `temporary` may name a file of someone else,
  // which the handler would delete.
  out = CreateTemporaryBeside(receivedFile, temporary);
  try {
    std::vector<char> input(4 * kReadChunk);
    for (;;) {
      const std::size_t n = in.Read(input.data(), input.size(), receivedFile);
      if (n == 0) {
        break;
      }
      decryptor.Feed(std::span(input.data(), n));
    }
    // Comes before Close, so that bytes handed over at the end still find an open file.
    decryptor.Finish();
    out.Close(temporary);
    in.Discard();
    // Both names are in one folder, so this is a rename within it, not a copy. Until here the
    // received file keeps its cipher text.
    fs::rename(temporary, receivedFile);
  } catch (...) {
    out.Discard();
    // The error_code overload keeps a failed removal from throwing and hiding the original error.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

}  // namespace lumivo::cipher
