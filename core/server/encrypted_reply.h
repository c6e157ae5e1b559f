#pragma once

#include "core/platform/fs/file_stamp.h"
#include "core/server/encryption_workers.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace lumivo::server {

// Plain bytes encrypted per chunk: under the usual key a chunk's cipher text is
// at most eight times as long, so a stop or a failed send ends the work within
// a fraction of a millisecond.
inline constexpr std::size_t kEncryptionChunk = 32 * 1024;

// While other requests wait for an encryption slot, a reply that holds one
// must send at least kSlotMinimumBytes in every window of kSlotRateWindow, or
// it is reset: a slow reader cannot keep a slot from others for long.
inline constexpr std::size_t kSlotMinimumBytes = 64 * 1024;
inline constexpr std::chrono::seconds kSlotRateWindow{30};

// What a reply holding a slot must keep up while others wait.
struct SlotPace {
  std::function<bool()> othersWaiting;  // none: nothing is ever waited for
  std::chrono::steady_clock::duration window = kSlotRateWindow;
  std::size_t minimumBytes = kSlotMinimumBytes;
};

// A reply that fell below its SlotPace while others waited.
class TooSlowForItsSlot : public std::runtime_error {
 public:
  TooSlowForItsSlot() : std::runtime_error("the reply fell below the minimum rate while others waited for its slot") {}
};

// The encrypted reply, made while it is sent: the open regular file
// `plainFile`, as the version `plainVersion` it had when opened (its first
// `plainVersion.size` bytes; its offset is not moved), is encrypted under
// (exponent, modulus) chunk by chunk, and each chunk goes to the socket and to
// a scratch file of this request's own in the working directory. Reading,
// encrypting and every file operation run on `workers`, the next chunk while
// one is sent; the calling coroutine only sends, and looks for a stop (its
// socket closed) after each chunk. Once the
// whole reply has been sent, the scratch file replaces "angou.datafile", which
// thus holds exactly the bytes sent, of the latest encrypted request to finish.
// Returns empty, or why the scratch file could not replace "angou.datafile"
// (something else holds that name): the reply was whole all the same, and the
// scratch file is removed.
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
// stop) or takes no byte for `idleLimit`. The scratch file is then removed and
// "angou.datafile" keeps its text.
//
// Before the scratch file is made, the room for the longest cipher text of the
// file is claimed on the working directory's file system; NoRoomForCipherText
// when that would leave less than `freeSpaceReserve` free.
asio::awaitable<std::string> SendCipherText(EncryptionWorkers& workers, asio::ip::tcp::socket& socket,
                                            fs::NativeFile plainFile, const fs::FileStamp& plainVersion,
                                            std::int64_t exponent, std::int64_t modulus,
                                            std::function<void()> encryptionEnded,
                                            std::chrono::steady_clock::duration idleLimit,
                                            std::uint64_t freeSpaceReserve, const SlotPace& pace, std::uint64_t& sent);

// An encryption refused for want of free space; the message says how much.
class NoRoomForCipherText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lumivo::server
