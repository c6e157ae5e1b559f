#pragma once

#include "core/server/file_access.h"
#include "core/platform/fs/file_stamp.h"
#include "core/server/encryption_slots.h"
#include "core/server/encryption_workers.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace lumivo::server {

// Plain bytes encrypted per chunk under a key whose records fit in 8
// characters (any key made within the exact range): its cipher text is at most
// 512 KiB, so a stop or a failed send ends the work within a fraction of a
// millisecond, and a connection whose reader is slow holds no more than two
// (one sent while the next is made). Smaller chunks cost a hand-over to a
// worker and back for fewer bytes, which shows in a fast reply's speed.
inline constexpr std::size_t kEncryptionChunk = 64 * 1024;
// The same under a key with longer records (an odd key from the network),
// whose cipher text is at most 240 KiB.
inline constexpr std::size_t kWideKeyChunk = 10 * 1024;

// What the encrypted replies of one handler share.
struct CipherReplyShared {
  EncryptionWorkers& workers;
  // One is held while a chunk is encrypted, by the peer group of the request.
  EncryptionSlots& slots;
  const FileAccess& files;
  // No byte taken for this long ends the reply.
  std::chrono::steady_clock::duration idleLimit;
  // Free space an encryption leaves on the working directory's file system.
  std::uint64_t freeSpaceReserve;
};

// The encrypted reply, made while it is sent: the open regular file
// `plainFile`, as the version `plainVersion` it had when opened (its first
// `plainVersion.size` bytes; its offset is not moved), is encrypted under
// (exponent, modulus) chunk by chunk, and each chunk goes to the socket and to
// a scratch file of this request's own in the working directory. Reading,
// encrypting and every file operation run on the workers, the next chunk
// encrypted, kept and read in one step while the last one is sent; each step
// waits for a slot of `shared.slots` for `peer`. The calling coroutine only
// sends, and looks for a stop (its socket closed) after each chunk. Once the
// whole reply has been sent, the scratch file replaces "angou.datafile", which
// thus holds exactly the bytes sent, of the latest encrypted request to
// finish. Returns empty, or why the scratch file could not replace
// "angou.datafile" (something else holds that name): the reply was whole all
// the same, and the scratch file is removed.
//
// `encryptionEnded` runs once the last chunk is encrypted, before that chunk
// is sent (for an empty file, before anything else). `sent` counts the bytes
// sent so far, also when an error ends the reply.
//
// Errors end the reply: the file no longer that version at the end
// (FileChanged, after the last chunk was sent, before "angou.datafile" is
// replaced), a modulus of 0 (DivisionByZero, before anything is
// written or sent, when the file is not empty), a file that cannot be read or
// written, a send that fails (the peer has gone, the socket was closed by a
// stop) or takes no byte for the idle limit. The scratch file is then removed
// and "angou.datafile" keeps its text.
//
// Before the scratch file is made, the room for the cipher text (the file's
// size times the longest record of the key) is claimed on the working
// directory's file system; NoRoomForCipherText when that would leave less
// than the reserve free, or when the file system fills up all the same.
asio::awaitable<std::string> SendCipherText(const CipherReplyShared& shared, const asio::ip::address& peer,
                                            asio::ip::tcp::socket& socket, fs::NativeFile plainFile,
                                            const fs::FileStamp& plainVersion, std::int64_t exponent,
                                            std::int64_t modulus, std::function<void()> encryptionEnded,
                                            std::uint64_t& sent);

// An encryption refused for want of free space (before a byte was sent), or
// cut off when the file system filled up all the same; the message says how
// much or what.
class NoRoomForCipherText : public std::runtime_error {
 public:
  NoRoomForCipherText(const std::string& what, bool cut) : std::runtime_error(what), cut_(cut) {}
  bool Cut() const { return cut_; }

 private:
  bool cut_;
};

}  // namespace lumivo::server
