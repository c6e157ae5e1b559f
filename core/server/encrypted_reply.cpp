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
#include <array>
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

// No room left on the file system, or in the user's quota of it.
bool IsDiskFull(const std::error_code& error) {
#if defined(EDQUOT)
  if (error.value() == EDQUOT && error.category() == std::generic_category()) {
    return true;
  }
#endif
  return error == std::errc::no_space_on_device;
}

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

// The file side of one encrypted reply, done on the workers one step at a
// time: reads the plain file's first `plainVersion.size` bytes chunk by chunk
// (its offset is neither used nor moved), encrypts each chunk and appends its
// cipher text to the request's scratch file. Steps never overlap; its memory
// is one plain chunk and the room of two chunks' cipher text, one being sent
// while the next is made.
class CipherTextMaker {
 public:
  CipherTextMaker(const FileAccess& files, fs::NativeFile plainFile, const fs::FileStamp& plainVersion,
                  std::int64_t exponent, std::int64_t modulus)
      : files_(files), plainFile_(plainFile), plainVersion_(plainVersion), encryptor_(exponent, modulus) {}

  // For a file that is not empty: makes the key's records (a modulus of 0
  // fails here, before anything else), claims the room of its cipher text
  // (NoRoomForCipherText) and reads the first chunk. Then makes the scratch
  // file.
  void Begin(std::uint64_t freeSpaceReserve) {
    if (plainVersion_.size > 0) {
      const std::uint64_t longest = encryptor_.LongestRecord();
      // Saturated: a sparse file's size can be near the largest offset.
      const std::uint64_t room = plainVersion_.size > UINT64_MAX / longest ? UINT64_MAX : plainVersion_.size * longest;
      std::optional<SpaceClaim> claim = ClaimSpace(fs::WorkingDirectory(), room, freeSpaceReserve);
      if (!claim) {
        throw NoRoomForCipherText("not enough free space for " + std::to_string(room) +
                                      " bytes of cipher text while keeping " + std::to_string(freeSpaceReserve) +
                                      " bytes free",
                                  false);
      }
      room_.emplace(std::move(*claim));
      plain_.resize(longest <= 8 ? kEncryptionChunk : kWideKeyChunk);
      for (std::vector<char>& cipher : cipher_) {
        cipher.resize(encryptor_.RoomFor(plain_.size()));
      }
      ReadNext();
    }
    scratch_.emplace();
  }

  // True while a chunk read waits to be encrypted.
  bool HasChunk() const { return filled_ > 0; }

  // Encrypts the chunk read, appends its cipher text to the scratch file, then
  // reads the next chunk, if any. The cipher text returned stays valid until
  // the next call but one, so that it can be sent while the next is made. A
  // full file system cuts the reply (NoRoomForCipherText).
  std::span<const char> EncryptKeepAndReadNext() {
    std::vector<char>& cipher = cipher_[next_];
    next_ ^= 1;
    const std::size_t size = encryptor_.Encrypt(std::span(plain_.data(), filled_), cipher);
    filled_ = 0;
    try {
      scratch_->Append(cipher.data(), size);
    } catch (const std::system_error& error) {
      if (IsDiskFull(error.code())) {
        throw NoRoomForCipherText("the working directory's file system is full", true);
      }
      throw;
    }
    room_->Spent(size);
    ReadNext();
    return {cipher.data(), size};
  }

  // After the last chunk was sent: checks that the plain file is still the
  // version it was (FileChanged), then lets the scratch file replace
  // "angou.datafile". Empty, or why it could not.
  std::string Finish() {
    ExpectUnchanged(plainFile_, plainVersion_);
    std::string notReplaced = scratch_->ReplaceScratchFile();
    Discard();
    return notReplaced;
  }

  // The reply is ending: claims judged meanwhile wait for Discard.
  void Ending() {
    if (room_) {
      room_->Ending();
    }
  }

  // Removes the scratch file, unless it replaced "angou.datafile", then gives
  // the claimed room back.
  void Discard() {
    scratch_.reset();
    room_.reset();
  }

 private:
  // Reads the next chunk (a full one, or less only at the end of the
  // version's size). FileChanged when the file ends before that size: it was
  // cut short meanwhile.
  void ReadNext() {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(plain_.size(), plainVersion_.size - offset_));
    if (wanted == 0) {
      return;
    }
    const std::size_t got = files_.ReadAt(plainFile_, offset_, reinterpret_cast<char*>(plain_.data()), wanted);
    if (got < wanted) {
      throw FileChanged();
    }
    offset_ += got;
    filled_ = got;
  }

  const FileAccess& files_;
  fs::NativeFile plainFile_;
  const fs::FileStamp& plainVersion_;
  cipher::ChunkEncryptor encryptor_;
  std::vector<unsigned char> plain_;
  std::array<std::vector<char>, 2> cipher_;
  std::size_t next_ = 0;  // the buffer of cipher_ the next chunk goes to
  std::size_t filled_ = 0;
  std::uint64_t offset_ = 0;
  std::optional<SpaceClaim> room_;
  std::optional<CipherTextFile> scratch_;
};

// Sends chunks of cipher text from memory (the network threads never touch a
// file), waiting for room under the idle limit.
class ChunkSender {
 public:
  ChunkSender(asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration idleLimit)
      : socket_(socket), timer_(socket.get_executor()), idleLimit_(idleLimit) {
    socket_.native_non_blocking(true);
  }

  asio::awaitable<void> Send(std::span<const char> chunk, std::uint64_t& sent) {
    std::size_t done = 0;
    while (done < chunk.size()) {
      const std::int64_t n = net::SendBytes(socket_.native_handle(), chunk.data() + done, chunk.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        sent += static_cast<std::uint64_t>(n);
      } else if (n == 0) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "send");
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        co_await WaitWritable(socket_, timer_, idleLimit_);
      } else if (errno != EINTR) {
        ThrowErrno("send");
      }
    }
  }

 private:
  asio::ip::tcp::socket& socket_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::duration idleLimit_;
};

// The next chunk's cipher text, made and kept on a worker while a slot for
// `peer` is held: the slot stands for the processor time of one chunk and is
// given back before the chunk is sent, however slowly its reader drains it.
asio::awaitable<std::span<const char>> MakeChunk(const CipherReplyShared& shared, const asio::ip::address& peer,
                                                 asio::ip::tcp::socket& socket, CipherTextMaker& maker) {
  auto acquiring = shared.slots.Acquire(socket, peer);
  std::optional<EncryptionSlots::Slot> slot = co_await std::move(acquiring);
  if (!slot) {
    throw std::system_error(std::make_error_code(std::errc::connection_aborted), "closed while waiting");
  }
  auto making = shared.workers.Run([&maker] { return maker.EncryptKeepAndReadNext(); });
  co_return co_await std::move(making);
}

}  // namespace

// g++ 12 takes the frame's allocation through Asio's operator new, inlined,
// for a mismatch with its operator delete (both go to the global ones).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<std::string> SendCipherText(const CipherReplyShared& shared, const asio::ip::address& peer,
                                            asio::ip::tcp::socket& socket, fs::NativeFile plainFile,
                                            const fs::FileStamp& plainVersion, std::int64_t exponent,
                                            std::int64_t modulus, std::function<void()> encryptionEnded,
                                            std::uint64_t& sent) {
  using namespace asio::experimental::awaitable_operators;
  EncryptionWorkers& workers = shared.workers;
  CipherTextMaker maker(shared.files, plainFile, plainVersion, exponent, modulus);
  std::string notReplaced;
  std::exception_ptr failure;
  try {
    // Named first: g++ 12 mishandles temporaries with destructors inside a
    // co_await expression.
    auto beginning = workers.Run([&] { maker.Begin(shared.freeSpaceReserve); });
    co_await std::move(beginning);
    ChunkSender sender(socket, shared.idleLimit);
    std::span<const char> ready;
    if (maker.HasChunk()) {
      auto making = MakeChunk(shared, peer, socket, maker);
      ready = co_await std::move(making);
    }
    if (!maker.HasChunk()) {
      encryptionEnded();
    }
    while (!ready.empty()) {
      // The next chunk is made while this one is sent. A chunk that cannot be
      // made (the file was cut short) cancels the send, since the reply ends
      // in a reset anyway, and its reason is the one that counts: the making
      // comes first, since when both fail (the send by that cancellation)
      // the first one's error is what reaches here.
      std::span<const char> next;
      if (maker.HasChunk()) {
        auto making = MakeChunk(shared, peer, socket, maker);
        auto sending = sender.Send(ready, sent);
        auto both = std::move(making) && std::move(sending);
        try {
          next = co_await std::move(both);
        } catch (const asio::multiple_exceptions& errors) {
          std::rethrow_exception(errors.first_exception());
        }
        if (!maker.HasChunk()) {
          encryptionEnded();
        }
      } else {
        auto sending = sender.Send(ready, sent);
        co_await std::move(sending);
      }
      ready = next;
      // A send that finds room never suspends: let what waits on this
      // connection's strand run (a stop closes the socket there), then look.
      co_await asio::post(socket.get_executor(), asio::use_awaitable);
      if (!socket.is_open()) {
        throw std::system_error(std::make_error_code(std::errc::operation_canceled), "closed");
      }
    }
    auto finishing = workers.Run([&] { return maker.Finish(); });
    notReplaced = co_await std::move(finishing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Encryptions that are judged meanwhile wait for this room; the scratch
    // file is removed on a worker too.
    maker.Ending();
    auto discarding = workers.Run([&] { maker.Discard(); });
    co_await std::move(discarding);
    std::rethrow_exception(failure);
  }
  co_return notReplaced;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace lumivo::server
