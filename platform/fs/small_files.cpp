#include "platform/fs/small_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivo::fs {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  // Closes now; false when the close reports an error (a write that failed late).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<FileHead> ReadRegularFileHead(const std::filesystem::path& path, std::size_t limit) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) {
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  // One byte past the limit tells whether there is more, also when the file
  // grew after the fstat.
  FileHead head;
  head.bytes.resize(limit + 1);
  std::size_t done = 0;
  while (done < head.bytes.size()) {
    const ssize_t n = ::read(file.Get(), head.bytes.data() + done, head.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  head.more = done > limit;
  head.bytes.resize(done > limit ? limit : done);
  return head;
}

std::optional<ReplaceError> ReplaceWithNewFile(const std::filesystem::path& path, std::string_view bytes) {
  // A failed removal (nothing there, or no right to remove) shows in the
  // exclusive creation that follows.
  ::unlink(path.c_str());
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.Get() < 0) {
    return ReplaceError::CannotCreate;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.Get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return ReplaceError::CannotWrite;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!file.Close()) {
    return ReplaceError::CannotWrite;
  }
  return std::nullopt;
}

}  // namespace lumivo::fs
