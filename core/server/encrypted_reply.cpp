#include "core/server/encrypted_reply.h"

#include "core/cipher/cipher_file.h"
#include "core/cipher/cipher_stream.h"
#include "core/platform/fs/file_descriptor.h"
#include "core/platform/fs/held_files.h"
#include "core/platform/fs/working_directory.h"
#include "core/platform/net/socket_send.h"
#include "core/server/file_version.h"
#include "core/server/scratch_files.h"
#include "core/server/send_wait.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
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
    fs::ShowHeldFile(fd());  // a scratch file is hidden; "angou.datafile" is not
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

// The file side of one encrypted reply, done on the encryption workers one
// step at a time: reads the plain file's first `plainVersion.size` bytes chunk
// by chunk (its offset is neither used nor moved), encrypts each chunk and
// appends its cipher text to the request's scratch file. Steps never overlap.
class CipherTextMaker {
 public:
  CipherTextMaker(fs::NativeFile plainFile, const fs::FileStamp& plainVersion, std::int64_t exponent,
                  std::int64_t modulus)
      : plainFile_(plainFile), plainVersion_(plainVersion), encryptor_(exponent, modulus) {}

  // The first chunk's cipher text into `out`; returns its size (0 for an empty
  // file). A modulus of 0 fails here, before space is claimed or the scratch
  // file exists; then the room for the longest cipher text of the whole file
  // is claimed (NoRoomForCipherText) and the scratch file made.
  std::size_t Begin(std::uint64_t freeSpaceReserve, std::vector<char>& out) {
    const std::size_t size = EncryptNext(out);
    // Saturated: a sparse file's size can be near the largest offset.
    const std::uint64_t longest = plainVersion_.size > UINT64_MAX / kCipherBytesPerPlainByte
                                      ? UINT64_MAX
                                      : plainVersion_.size * kCipherBytesPerPlainByte;
    if (longest > 0) {
      std::optional<SpaceClaim> claim = ClaimSpace(fs::WorkingDirectory(), longest, freeSpaceReserve);
      if (!claim) {
        throw NoRoomForCipherText("not enough free space for up to " + std::to_string(longest) +
                                  " bytes of cipher text while keeping " + std::to_string(freeSpaceReserve) +
                                  " bytes free");
      }
      room_.emplace(std::move(*claim));
    }
    scratch_.emplace();
    scratch_->Append(out.data(), size);
    return size;
  }

  // The next chunk's cipher text into `out`, kept in the scratch file too;
  // returns its size. Only while not Done().
  std::size_t Next(std::vector<char>& out) {
    const std::size_t size = EncryptNext(out);
    scratch_->Append(out.data(), size);
    return size;
  }

  // True once the last chunk was made.
  bool Done() const { return offset_ == plainVersion_.size; }

  // After the last chunk was sent: checks that the plain file is still the
  // version it was (FileChanged), then lets the scratch file replace
  // "angou.datafile". Empty, or why it could not.
  std::string Finish() {
    ExpectUnchanged(plainFile_, plainVersion_);
    std::string notReplaced = scratch_->ReplaceScratchFile();
    Discard();
    return notReplaced;
  }

  // Removes the scratch file, unless it replaced "angou.datafile", and gives
  // the claimed room back.
  void Discard() {
    scratch_.reset();
    room_.reset();
  }

 private:
  // Reads the next chunk (a full one, or less only at the end of the
  // version's size) and encrypts it into `out`. FileChanged when the file ends
  // before that size: it was cut short meanwhile.
  std::size_t EncryptNext(std::vector<char>& out) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kEncryptionChunk, plainVersion_.size - offset_));
    if (wanted == 0) {
      return 0;
    }
    plain_.resize(kEncryptionChunk);
    out.resize(cipher::ChunkEncryptor::OutputRoom(kEncryptionChunk));
    const std::size_t filled = fs::ReadAt(plainFile_, offset_, reinterpret_cast<char*>(plain_.data()), wanted);
    if (filled < wanted) {
      throw FileChanged();
    }
    offset_ += filled;
    return encryptor_.Encrypt(std::span(plain_.data(), filled), out);
  }

  fs::NativeFile plainFile_;
  const fs::FileStamp& plainVersion_;
  cipher::ChunkEncryptor encryptor_;
  std::vector<unsigned char> plain_;
  std::uint64_t offset_ = 0;
  std::optional<SpaceClaim> room_;
  std::optional<CipherTextFile> scratch_;
};

// Sends chunks of cipher text from memory (the network threads never touch a
// file), waiting for room under the idle limit and keeping the slot's pace.
class ChunkSender {
 public:
  ChunkSender(asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration idleLimit, const SlotPace& pace)
      : socket_(socket),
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
      const std::int64_t n = net::SendBytes(socket_.native_handle(), chunk.data() + done, chunk.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        sent += static_cast<std::uint64_t>(n);
        windowBytes_ += static_cast<std::size_t>(n);
      } else if (n == 0) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "send");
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
  asio::steady_timer timer_;
  std::chrono::steady_clock::duration idleLimit_;
  const SlotPace& pace_;
  std::chrono::steady_clock::time_point windowEnd_;
  std::size_t windowBytes_ = 0;
};

}  // namespace

asio::awaitable<std::string> SendCipherText(EncryptionWorkers& workers, asio::ip::tcp::socket& socket,
                                            fs::NativeFile plainFile, const fs::FileStamp& plainVersion,
                                            std::int64_t exponent, std::int64_t modulus,
                                            std::function<void()> encryptionEnded,
                                            std::chrono::steady_clock::duration idleLimit,
                                            std::uint64_t freeSpaceReserve, const SlotPace& pace, std::uint64_t& sent) {
  using namespace asio::experimental::awaitable_operators;
  CipherTextMaker maker(plainFile, plainVersion, exponent, modulus);
  // One chunk's cipher text is sent from one while the next is made into the other.
  std::vector<char> current;
  std::vector<char> next;
  std::string notReplaced;
  std::exception_ptr failure;
  try {
    // Named first: g++ 12 mishandles temporaries with destructors inside a
    // co_await expression.
    auto beginning = workers.Run([&] { return maker.Begin(freeSpaceReserve, current); });
    std::size_t size = co_await std::move(beginning);
    ChunkSender sender(socket, idleLimit, pace);
    bool last = maker.Done();
    if (last) {
      encryptionEnded();
    }
    while (size > 0) {
      auto sending = sender.Send(std::span<const char>(current.data(), size), sent);
      std::size_t nextSize = 0;
      if (last) {
        co_await std::move(sending);
      } else {
        // The next chunk is made while this one is sent. A chunk that cannot
        // be made (the file was cut short) cancels the send, since the reply
        // ends in a reset anyway, and its reason is the one that counts.
        auto making = workers.Run([&] { return maker.Next(next); });
        auto both = std::move(making) && std::move(sending);
        try {
          nextSize = co_await std::move(both);
        } catch (const asio::multiple_exceptions& errors) {
          std::rethrow_exception(errors.first_exception());  // the making's: the send's is the cancel
        }
        last = maker.Done();
        if (last) {
          encryptionEnded();
        }
      }
      // A send that finds room never suspends: let what waits on this
      // connection's strand run (a stop closes the socket there), then look.
      co_await asio::post(socket.get_executor(), asio::use_awaitable);
      if (!socket.is_open()) {
        throw std::system_error(std::make_error_code(std::errc::operation_canceled), "closed");
      }
      std::swap(current, next);
      size = nextSize;
    }
    auto finishing = workers.Run([&] { return maker.Finish(); });
    notReplaced = co_await std::move(finishing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The scratch file is removed on a worker too.
    auto discarding = workers.Run([&] { maker.Discard(); });
    co_await std::move(discarding);
    std::rethrow_exception(failure);
  }
  co_return notReplaced;
}

}  // namespace lumivo::server
