/*
 * Keeps a server's scratch files apart from each other, from stale ones and from files a request
 * may ask for, and books disk space ahead of writing. A new file is created under a random name,
 * locked, checked to be still linked, and only then marked as this process's own by device and
 * inode. The lock is the signal between processes: clean-up deletes only files whose lock it can
 * take at once. Marks and space claims are move-only holders whose destructors undo the entry, and
 * each shared table has its own mutex.
 */
#include "server/scratch_files.h"

#include "cipher/cipher_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace lumivo::server {
namespace {

namespace stdfs = std::filesystem;

// ".angou.datafile." and six characters of mkstemp.
const std::string kPrefix = "." + std::string(cipher::kScratchFileName) + ".";
constexpr std::size_t kUniqueLength = 6;

// Length and prefix must both fit: 16 characters of prefix and 6 more make 22. The six are not
// looked at, so any file of that shape counts as scratch. "angou.datafile" itself lacks the
// leading dot and does not match.
bool IsScratchName(std::string_view name) {
  return name.size() == kPrefix.size() + kUniqueLength && name.starts_with(kPrefix);
}

// An inode number is unique only within one device, so both have to agree.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

namespace {

// The scratch files this process has open, by device and inode.
std::mutex& OwnFilesMutex() {
  // Built on first use, which the language makes safe between threads.
  static std::mutex mutex;
  return mutex;
}
// To be touched only with OwnFilesMutex held. A set has one entry per file, so a file should carry
// one mark at a time: the first release takes the entry out.
std::set<std::pair<std::uint64_t, std::uint64_t>>& OwnFiles() {
  static std::set<std::pair<std::uint64_t, std::uint64_t>> files;
  return files;
}

std::string UniqueSuffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so drawing a name needs no lock.
  thread_local std::mt19937 generator(std::random_device{}());
  // The range includes both ends. The array holds 62 letters and digits plus the closing zero, 63
  // in all, so 63 - 2 = 61 is the last usable index.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string suffix(kUniqueLength, 'X');
  for (char& letter : suffix) {
    letter = kLetters[pick(generator)];
  }
  return suffix;
}

}  // namespace

OwnFileMark::OwnFileMark(const fs::FileStamp& file) : marked_(true), file_(file) {
  std::lock_guard lock(OwnFilesMutex());
  OwnFiles().emplace(file.device, file.inode);
}

// The source gives up its mark, so that just one of the two objects erases the entry.
OwnFileMark::OwnFileMark(OwnFileMark&& other) noexcept
    : marked_(std::exchange(other.marked_, false)), file_(other.file_) {}

OwnFileMark& OwnFileMark::operator=(OwnFileMark&& other) noexcept {
  // Without this test a self-move would release the mark and then copy the cleared flag back.
  if (this != &other) {
    Release();
    marked_ = std::exchange(other.marked_, false);
    file_ = other.file_;
  }
  return *this;
}

OwnFileMark::~OwnFileMark() { Release(); }

void OwnFileMark::Release() {
  // The flag is cleared as it is read, so a second release, or that of a moved-from mark, does
  // nothing.
  if (std::exchange(marked_, false)) {
    std::lock_guard lock(OwnFilesMutex());
    OwnFiles().erase({file_.device, file_.inode});
  }
}

namespace {

std::mutex& ClaimsMutex() {
  static std::mutex mutex;
  return mutex;
}
// The sum of all live claims, raised by ClaimSpace and lowered by the destructor of SpaceClaim.
std::uint64_t claimedBytes = 0;  // under ClaimsMutex

}  // namespace

SpaceClaim::SpaceClaim(SpaceClaim&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}

SpaceClaim::~SpaceClaim() {
  if (bytes_ > 0) {
    std::lock_guard lock(ClaimsMutex());
    claimedBytes -= bytes_;
  }
}

std::optional<SpaceClaim> ClaimSpace(const stdfs::path& folder, std::uint64_t bytes, std::uint64_t reserve) {
  std::error_code error;
  const stdfs::space_info space = stdfs::space(folder, error);
  // When the free space cannot be learned, the claim is refused.
  if (error) {
    return std::nullopt;
  }
  std::lock_guard lock(ClaimsMutex());
  const std::uint64_t available = space.available;
  // The order of the tests keeps the unsigned subtractions from wrapping. With 100 available, a
  // reserve of 20 and 50 claimed, 30 are left: a claim of 30 is granted, one of 31 refused.
  if (available < reserve || available - reserve < claimedBytes || available - reserve - claimedBytes < bytes) {
    return std::nullopt;
  }
  claimedBytes += bytes;
  // Moved into the optional; the temporary is left with 0 bytes and so gives nothing back.
  return SpaceClaim(bytes);
}

bool IsServerFile(const fs::FileStamp& file, const stdfs::path& folder) {
  {
    // The inner block ends the lock before the file system is asked below.
    std::lock_guard lock(OwnFilesMutex());
    if (OwnFiles().contains({file.device, file.inode})) {
      return true;
    }
  }
  const auto datafile = fs::StampOfPath(folder / cipher::kScratchFileName);
  // Compared by identity rather than by path, so another name for the same file is recognised too.
  // Without a stamp of the data file the answer is no.
  return datafile && datafile->SameFile(file);
}

ScratchFile CreateScratchFile(const stdfs::path& folder) {
  // A removal by a starting server can fall between the creation and the lock;
  // it unlinks under the lock, so a file found unlinked once locked is made anew.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string name = (folder / (kPrefix + UniqueSuffix())).string();
    // 0666: the umask decides, as for any file a program creates.
    fs::FileDescriptor file(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
      // O_EXCL refuses a name that exists, so another request's file is never opened here; the
      // next attempt draws a new suffix.
      if (errno == EEXIST) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "create scratch file");
    }
    int locked = 0;
    // Waits for a clean-up that holds the lock at this moment, and starts again when a signal
    // interrupts the wait.
    while ((locked = ::flock(file.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    const auto stamp = fs::StampOf(file.get());
    if (locked != 0 || !stamp) {
      const int error = errno;
      ::unlink(name.c_str());
      throw std::system_error(error, std::generic_category(), "flock");
    }
    struct stat info {};
    // No links left means the clean-up removed the name before the lock was gained. Data written
    // here could never be renamed into place.
    if (::fstat(file.get(), &info) == 0 && info.st_nlink == 0) {
      continue;
    }
    // Marked only after the link check, so a file given up above never enters the table.
    OwnFileMark mark(*stamp);
    return {std::move(file), stdfs::path(name), std::move(mark)};
  }
  // Name clashes and removals use up the same 64 attempts.
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "scratch file");
}

std::size_t RemoveStaleScratchFiles(const stdfs::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    return 0;
  }
  // Names are opened and unlinked relative to this descriptor, so they stay in the listed folder
  // even if its path is renamed meanwhile.
  const int dir = ::dirfd(listing);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!IsScratchName(name)) {
      continue;
    }
    // O_NONBLOCK keeps a pipe of that name from stalling the start, and O_NOFOLLOW makes a
    // symbolic link fail to open.
    const fs::FileDescriptor file(
        ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // LOCK_NB fails at once instead of waiting for a running server. The lock belongs to the
    // opening, not the process, so files held by this very process are passed over as well.
    if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;  // in use (or gone)
    }
    // Still the file under that name: unlinked while the lock is held, so a
    // server that has just created it sees that once it gets the lock.
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named) &&
        ::unlinkat(dir, name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  ::closedir(listing);
  return removed;
}

}  // namespace lumivo::server
