#pragma once

#include "core/platform/fs/file_stamp.h"
#include "core/platform/fs/held_files.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <filesystem>

// The scratch files of encrypted requests: each request writes its cipher text
// into a hidden file of its own beside "angou.datafile" before that name is
// replaced. A file is held for as long as it is open (see fs::HeldFile), so
// that the next start of a server can tell the files of a server that was
// killed from those of one still running.
namespace lumivo::server {

// Keeps a scratch file known as the server's own while it lives (see
// IsServerFile). Move-only.
class OwnFileMark {
 public:
  OwnFileMark() = default;
  explicit OwnFileMark(const fs::FileStamp& file);
  OwnFileMark(OwnFileMark&& other) noexcept;
  OwnFileMark& operator=(OwnFileMark&& other) noexcept;
  OwnFileMark(const OwnFileMark&) = delete;
  OwnFileMark& operator=(const OwnFileMark&) = delete;
  ~OwnFileMark();

 private:
  void Release();
  bool marked_ = false;
  fs::FileStamp file_;
};

struct ScratchFile {
  fs::FileDescriptor file;  // open for reading and writing, held
  std::filesystem::path path;
  OwnFileMark mark;
};

// A new, empty scratch file in `folder`, created with the permissions that the
// process's umask leaves of read and write for everyone (never wider), like any
// file the program creates. Throws std::system_error when it cannot be created.
ScratchFile CreateScratchFile(const std::filesystem::path& folder);

// True when the open file `file` is one of this process's scratch files or the
// "angou.datafile" in `folder` (the same file by device and inode, whatever
// name or link reached it): cipher texts of other clients' requests, which are
// never served. An empty `folder` is the working directory of this moment.
bool IsServerFile(const fs::FileStamp& file, const std::filesystem::path& folder);

// Free space that an encryption never takes from the file system of its
// scratch file: an encrypted request whose cipher text could leave less is
// refused before anything is written.
inline constexpr std::uint64_t kFreeSpaceReserve = std::uint64_t{256} << 20;

// How long a claim that does not fit waits for the claims of replies that are
// ending (their scratch files being removed) before it is refused.
inline constexpr std::chrono::seconds kReleaseWait{2};

// Room on a file system claimed for a cipher text being written, so that
// encryptions running at once count each other's room. The claim shrinks as
// the cipher text is written (the file system counts those bytes itself) and
// is given back when destroyed. Move-only.
class SpaceClaim {
 public:
  SpaceClaim(SpaceClaim&& other) noexcept;
  SpaceClaim& operator=(SpaceClaim&&) = delete;
  SpaceClaim(const SpaceClaim&) = delete;
  ~SpaceClaim();

  // `bytes` of the claim were written to the file system.
  void Spent(std::uint64_t bytes);

  // The reply is ending: claims judged before this one is given back (and its
  // file removed) wait for that, up to kReleaseWait, rather than being refused
  // for room about to be free. Once.
  void Ending();

 private:
  friend std::optional<SpaceClaim> ClaimSpace(const std::filesystem::path&, std::uint64_t, std::uint64_t,
                                              std::chrono::steady_clock::duration);
  explicit SpaceClaim(std::uint64_t bytes) : bytes_(bytes) {}
  std::uint64_t bytes_;
  bool ending_ = false;
};

// Claims `bytes` on the file system of `folder`: nothing when its free space,
// less the claims still held, would then fall below `reserve` (or cannot be
// read), and no claim of a reply that is ending is given back within `wait`.
std::optional<SpaceClaim> ClaimSpace(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t reserve,
                                     std::chrono::steady_clock::duration wait = kReleaseWait);

// Removes the scratch files in `folder` that nothing holds.
// Returns how many were removed; a folder that cannot be read removes none.
std::size_t RemoveStaleScratchFiles(const std::filesystem::path& folder);

}  // namespace lumivo::server
