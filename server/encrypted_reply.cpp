#include "server/encrypted_reply.h"

#include "cipher/cipher_file.h"
#include "cipher/cipher_stream.h"
#include "platform/fs/file_descriptor.h"
#include "platform/net/socket_send.h"
#include "platform/fs/working_directory.h"
#include "server/file_version.h"
#include "server/scratch_files.h"
#include "server/send_wait.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace lumivo::server {
namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The cipher text of one request while it is made: a scratch file of its own
// beside "angou.datafile", so that concurrent requests never mix, which
// replaces "angou.datafile" only when complete and is removed otherwise.
class CipherTextFile {
 public:
  CipherTextFile() : folder_(fs::WorkingDirectory()), scratch_(CreateScratchFile(folder_)) {}
  ~CipherTextFile() {
    if (!scratch_.path.empty()) {
      std::error_code ignored;
      stdfs::remove(scratch_.path, ignored);
    }
  }
  CipherTextFile(const CipherTextFile&) = delete;
  CipherTextFile& operator=(const CipherTextFile&) = delete;

  fs::NativeFile fd() const { return scratch_.file.get(); }

  void Append(const char* data, std::size_t size) { fs::WriteAll(fd(), data, size); }

  // Renamed while still open and locked, so that a server starting meanwhile
  // never takes it for the file of one that was killed. Empty, or why it
  // could not replace "angou.datafile" (it is then removed).
  std::string ReplaceScratchFile() {
    std::error_code error;
    stdfs::rename(scratch_.path, folder_ / cipher::kScratchFileName, error);
    if (error) {
      return error.message();
    }
    scratch_.path.clear();
    return {};
  }

 private:
  stdfs::path folder_;
  ScratchFile scratch_;
};

// The next chunk of the plain file's first `size` bytes at `offset`: a full
// chunk, or less only at that end; the descriptor's own offset is neither used
// nor moved. Throws FileChanged when the file ends before `size`.
std::size_t ReadChunk(fs::NativeFile file, std::uint64_t size, std::uint64_t& offset,
                      std::vector<unsigned char>& chunk) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
  const std::size_t filled = fs::ReadAt(file, offset, reinterpret_cast<char*>(chunk.data()), wanted);
  if (filled < wanted) {
    throw FileChanged();
  }
  offset += filled;
  return filled;
}

// Sends one chunk: straight from the scratch file's pages, so that a chunk is
// copied once (into that file), or from memory where the file system has no
// sendfile. Waits for room under the idle limit.
class ChunkSender {
 public:
  ChunkSender(asio::ip::tcp::socket& socket, fs::NativeFile scratch, std::chrono::steady_clock::duration idleLimit,
              const SlotPace& pace)
      : socket_(socket),
        scratch_(scratch),
        timer_(socket.get_executor()),
        idleLimit_(idleLimit),
        pace_(pace),
        windowEnd_(std::chrono::steady_clock::now() + pace.window) {
    socket_.native_non_blocking(true);
  }

  asio::awaitable<void> Send(std::span<const char> chunk, std::uint64_t& sent) {
    std::size_t done = 0;
    while (done < chunk.size()) {
      CheckPace();
      std::int64_t n = -1;
      if (useSendfile_) {
        n = net::SendFromFile(socket_.native_handle(), scratch_, offset_ + done, chunk.size() - done);
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
          useSendfile_ = false;
          continue;
        }
      } else {
        n = net::SendBytes(socket_.native_handle(), chunk.data() + done, chunk.size() - done);
      }
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        sent += static_cast<std::uint64_t>(n);
        windowBytes_ += static_cast<std::size_t>(n);
      } else if (n == 0) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "scratch file shorter than written");
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // No progress for the idle limit ends the reply; the end of a pace
        // window only wakes it to look at its pace.
        const auto idleEnd = std::chrono::steady_clock::now() + idleLimit_;
        const bool paced = static_cast<bool>(pace_.othersWaiting);
        const auto wake = paced ? std::min(idleEnd, windowEnd_) : idleEnd;
        if (!co_await WaitWritableUntil(socket_, timer_, wake) && wake == idleEnd) {
          throw std::system_error(std::make_error_code(std::errc::timed_out), "send");
        }
      } else if (errno != EINTR) {
        ThrowErrno("send");
      }
    }
    offset_ += chunk.size();
  }

 private:
  // At the end of each window: too few bytes while others wait end the reply.
  void CheckPace() {
    if (!pace_.othersWaiting) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < windowEnd_) {
      return;
    }
    if (windowBytes_ < pace_.minimumBytes && pace_.othersWaiting()) {
      throw TooSlowForItsSlot();
    }
    windowBytes_ = 0;
    windowEnd_ = now + pace_.window;
  }

  asio::ip::tcp::socket& socket_;
  fs::NativeFile scratch_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::duration idleLimit_;
  const SlotPace& pace_;
  std::chrono::steady_clock::time_point windowEnd_;
  std::size_t windowBytes_ = 0;
  std::uint64_t offset_ = 0;  // of the chunk in the scratch file
  bool useSendfile_ = true;
};

}  // namespace

asio::awaitable<std::string> SendCipherText(asio::ip::tcp::socket& socket, fs::NativeFile plainFile,
                                            const fs::FileStamp& plainVersion, std::int64_t exponent,
                                            std::int64_t modulus, std::function<void()> encryptionEnded,
                                            std::chrono::steady_clock::duration idleLimit,
                                            std::uint64_t freeSpaceReserve, const SlotPace& pace, std::uint64_t& sent) {
  cipher::ChunkEncryptor encryptor(exponent, modulus);
  std::vector<unsigned char> plain(kEncryptionChunk);
  std::uint64_t offset = 0;
  std::size_t plainSize = ReadChunk(plainFile, plainVersion.size, offset, plain);
  std::vector<char> cipherText;
  std::size_t cipherSize = 0;
  if (plainSize > 0) {
    cipherText.resize(cipher::ChunkEncryptor::OutputRoom(kEncryptionChunk));
    // A modulus of 0 fails here, before the scratch file exists.
    cipherSize = encryptor.Encrypt(std::span(plain.data(), plainSize), cipherText);
  }
  // Saturated: a sparse file's size can be near the largest offset.
  const std::uint64_t longest = plainVersion.size > UINT64_MAX / kCipherBytesPerPlainByte
                                    ? UINT64_MAX
                                    : plainVersion.size * kCipherBytesPerPlainByte;
  const std::optional<SpaceClaim> room =
      longest > 0 ? ClaimSpace(fs::WorkingDirectory(), longest, freeSpaceReserve) : std::nullopt;
  if (longest > 0 && !room) {
    throw NoRoomForCipherText("not enough free space for up to " + std::to_string(longest) +
                              " bytes of cipher text while keeping " + std::to_string(freeSpaceReserve) +
                              " bytes free");
  }
  CipherTextFile scratch;
  ChunkSender sender(socket, scratch.fd(), idleLimit, pace);
  if (plainSize == 0) {
    encryptionEnded();
  }
  while (plainSize > 0) {
    scratch.Append(cipherText.data(), cipherSize);
    // Read ahead, to know whether this chunk is the last.
    plainSize = ReadChunk(plainFile, plainVersion.size, offset, plain);
    if (plainSize == 0) {
      encryptionEnded();
    }
    co_await sender.Send(std::span(cipherText.data(), cipherSize), sent);
    // A send that finds room never suspends: let what waits on this
    // connection's strand run (a stop closes the socket there), then look.
    co_await asio::post(socket.get_executor(), asio::use_awaitable);
    if (!socket.is_open()) {
      throw std::system_error(std::make_error_code(std::errc::operation_canceled), "closed");
    }
    cipherSize = encryptor.Encrypt(std::span(plain.data(), plainSize), cipherText);
  }
  ExpectUnchanged(plainFile, plainVersion);
  co_return scratch.ReplaceScratchFile();
}

}  // namespace lumivo::server
