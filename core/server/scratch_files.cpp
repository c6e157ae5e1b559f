/*
 * Creates held scratch files and keeps two process-wide records, each behind its own mutex: the
 * device and inode pairs of marked scratch files, and the bytes claimed for cipher texts but not
 * yet written. CreateScratchFile enters a file in the first through an OwnFileMark, and
 * IsServerFile looks it up there. ClaimSpace adds to the second; the SpaceClaim it returns takes
 * its bytes out again as they are written or when it is destroyed.
 */
#include "core/server/scratch_files.h"

#include "core/cipher/cipher_file.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace lumivo::server {
namespace {

namespace stdfs = std::filesystem;

// ".angou.datafile." and the characters that make each name unique.
const std::string kPrefix = "." + std::string(cipher::kScratchFileName) + ".";

}  // namespace

namespace {

// The scratch files this process has open, by device and inode.
std::mutex& OwnFilesMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::pair<std::uint64_t, std::uint64_t>>& OwnFiles() {
  static std::set<std::pair<std::uint64_t, std::uint64_t>> files;
  return files;
}

}  // namespace

OwnFileMark::OwnFileMark(const fs::FileStamp& file) : marked_(true), file_(file) {
  std::lock_guard lock(OwnFilesMutex());
  OwnFiles().emplace(file.device, file.inode);
}

// The source is left unmarked, so its destructor does not erase the entry that now belongs to this
// mark.
OwnFileMark::OwnFileMark(OwnFileMark&& other) noexcept
    : marked_(std::exchange(other.marked_, false)), file_(other.file_) {}

OwnFileMark& OwnFileMark::operator=(OwnFileMark&& other) noexcept {
  if (this != &other) {
    Release();
    marked_ = std::exchange(other.marked_, false);
    file_ = other.file_;
  }
  return *this;
}

OwnFileMark::~OwnFileMark() { Release(); }

void OwnFileMark::Release() {
  if (std::exchange(marked_, false)) {
    std::lock_guard lock(OwnFilesMutex());
    OwnFiles().erase({file_.device, file_.inode});
  }
}

namespace {

// The claims of the process, under one mutex.
struct Claims {
  std::mutex mutex;
  std::condition_variable released;
  std::uint64_t bytes = 0;
  std::size_t ending = 0;        // claims of replies that are ending, not yet given back
  std::uint64_t generation = 0;  // counts the claims given back
};

Claims& TheClaims() {
  static Claims claims;
  return claims;
}

}  // namespace

SpaceClaim::SpaceClaim(SpaceClaim&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)), ending_(std::exchange(other.ending_, false)) {}

SpaceClaim::~SpaceClaim() {
  // A claim spent in full holds 0 bytes but may still be counted in `ending`, so both are tested;
  // a moved-from claim has neither.
  if (bytes_ == 0 && !ending_) {
    return;
  }
  Claims& claims = TheClaims();
  {
    std::lock_guard lock(claims.mutex);
    claims.bytes -= bytes_;
    if (ending_) {
      --claims.ending;
    }
    ++claims.generation;
  }
  claims.released.notify_all();
}

void SpaceClaim::Spent(std::uint64_t bytes) {
  // Capped at what is left, so the unsigned total cannot wrap: a claim of 100 told of 70 and then
  // 50 gives back 70 and 30.
  const std::uint64_t spent = std::min(bytes, bytes_);
  Claims& claims = TheClaims();
  std::lock_guard lock(claims.mutex);
  claims.bytes -= spent;
  bytes_ -= spent;
}

void SpaceClaim::Ending() {
  Claims& claims = TheClaims();
  std::lock_guard lock(claims.mutex);
  if (!std::exchange(ending_, true)) {
    ++claims.ending;
  }
}

std::optional<SpaceClaim> ClaimSpace(const stdfs::path& folder, std::uint64_t bytes, std::uint64_t reserve,
                                     std::chrono::steady_clock::duration wait) {
  Claims& claims = TheClaims();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::error_code error;
    const stdfs::space_info space = stdfs::space(folder, error);
    if (error) {
      return std::nullopt;
    }
    std::unique_lock lock(claims.mutex);
    const std::uint64_t available = space.available;
    // Each subtraction is guarded by the test before it, so nothing wraps below zero. With 1000
    // available, a reserve of 256 and 300 claimed, 444 is left: 400 fits, 500 does not.
    if (available >= reserve && available - reserve >= claims.bytes && available - reserve - claims.bytes >= bytes) {
      claims.bytes += bytes;
      return SpaceClaim(bytes);
    }
    // Room that a reply being cut gives back any moment: judged again once it has.
    const std::uint64_t seen = claims.generation;
    // With no reply ending there is nothing to wait for. Otherwise the wait lets go of the mutex,
    // and a claim given back loops to read the free space afresh; the deadline is set before the
    // loop, so repeated rounds share one wait.
    if (claims.ending == 0 || !claims.released.wait_until(lock, deadline, [&] { return claims.generation != seen; })) {
      return std::nullopt;
    }
  }
}

bool IsServerFile(const fs::FileStamp& file, const stdfs::path& folder) {
  {
    std::lock_guard lock(OwnFilesMutex());
    if (OwnFiles().contains({file.device, file.inode})) {
      return true;
    }
  }
  const auto datafile = fs::StampOfPath(folder / cipher::kScratchFileName);
  return datafile && datafile->SameFile(file);
}

ScratchFile CreateScratchFile(const stdfs::path& folder) {
  fs::HeldFile held = fs::CreateHeldFile(folder, kPrefix);
  const auto stamp = fs::StampOf(held.file.get());
  if (!stamp) {
    // Saved first, since the close and the removal below may overwrite errno.
    const int error = errno;
    held.file.Reset();
    std::error_code ignored;
    stdfs::remove(held.path, ignored);
    throw std::system_error(error, std::generic_category(), "scratch file");
  }
  OwnFileMark mark(*stamp);
  return {std::move(held.file), std::move(held.path), std::move(mark)};
}

// Must use the prefix that CreateScratchFile gives its names, or leftovers would not be found.
std::size_t RemoveStaleScratchFiles(const stdfs::path& folder) { return fs::RemoveUnheldFiles(folder, kPrefix); }

}  // namespace lumivo::server
