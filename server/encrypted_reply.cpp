#include "server/encrypted_reply.h"

#include "cipher/cipher_file.h"
#include "cipher/cipher_stream.h"
#include "platform/fs/working_directory.h"

#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace lumivo::server {
namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A cipher text of one request while it is written: a file of its own beside
// "angou.datafile", so that concurrent requests never mix, which replaces
// "angou.datafile" only when complete and is removed otherwise.
class ScratchFile {
 public:
  ScratchFile() : folder_(fs::WorkingDirectory()) {
    std::string name = folder_.string();
    name += "/.";
    name += cipher::kScratchFileName;
    name += ".XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
      ThrowErrno("mkostemp");
    }
    path_ = name;
    // The permissions a plainly created "angou.datafile" would have.
    ::fchmod(fd_, 0644);
  }
  ~ScratchFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void Write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        ThrowErrno("write");
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  int fd() const { return fd_; }

  // Closed first: a file is never renamed while open.
  void ReplaceScratchFile() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      ThrowErrno("close");
    }
    stdfs::rename(path_, folder_ / cipher::kScratchFileName);
    path_.clear();
  }

 private:
  stdfs::path folder_;
  stdfs::path path_;
  int fd_ = -1;
};

std::size_t ReadChunk(int file, std::vector<unsigned char>& chunk) {
  for (;;) {
    const ssize_t n = ::read(file, chunk.data(), chunk.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      ThrowErrno("read");
    }
  }
}

// Sends `size` bytes of `file` from `offset` on, straight from the page cache,
// so that a chunk is copied once (into the scratch file), not twice.
asio::awaitable<void> SendFromFile(asio::ip::tcp::socket& socket, int file, off_t offset, std::size_t size,
                                   std::uint64_t& sent) {
  while (size > 0) {
    const ssize_t n = ::sendfile(socket.native_handle(), file, &offset, size);
    if (n > 0) {
      size -= static_cast<std::size_t>(n);
      sent += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      throw std::system_error(std::make_error_code(std::errc::io_error), "scratch file shorter than written");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      co_await socket.async_wait(asio::ip::tcp::socket::wait_write, asio::use_awaitable);
    } else if (errno != EINTR) {
      ThrowErrno("sendfile");
    }
  }
}

}  // namespace

asio::awaitable<void> SendCipherText(asio::ip::tcp::socket& socket, int plainFile, std::int64_t exponent,
                                     std::int64_t modulus, std::function<void()> encryptionEnded,
                                     std::uint64_t& sent) {
  cipher::ChunkEncryptor encryptor(exponent, modulus);
  std::vector<unsigned char> plain(kEncryptionChunk);
  std::size_t plainSize = ReadChunk(plainFile, plain);
  std::vector<char> cipherText;
  std::size_t cipherSize = 0;
  if (plainSize > 0) {
    cipherText.resize(cipher::ChunkEncryptor::OutputRoom(kEncryptionChunk));
    // A modulus of 0 fails here, before the scratch file exists.
    cipherSize = encryptor.Encrypt(std::span(plain.data(), plainSize), cipherText);
  }
  ScratchFile scratch;
  if (plainSize == 0) {
    encryptionEnded();
  }
  socket.native_non_blocking(true);
  off_t written = 0;
  while (plainSize > 0) {
    scratch.Write(cipherText.data(), cipherSize);
    // Read ahead, to know whether this chunk is the last.
    plainSize = ReadChunk(plainFile, plain);
    if (plainSize == 0) {
      encryptionEnded();
    }
    co_await SendFromFile(socket, scratch.fd(), written, cipherSize, sent);
    written += static_cast<off_t>(cipherSize);
    cipherSize = encryptor.Encrypt(std::span(plain.data(), plainSize), cipherText);
  }
  scratch.ReplaceScratchFile();
}

}  // namespace lumivo::server
