#include "core/platform/fs/containment.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/fs/working_directory.h"

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;

// As many links as Linux follows before it reports a loop.
constexpr int kMaxLinks = 40;

// Puts the parts of `text` between slashes in front of `todo`, in order.
void PushFront(std::string_view text, std::deque<std::string>& todo) {
  std::deque<std::string> parts;
  while (!text.empty()) {
    const auto slash = text.find('/');
    const auto part = text.substr(0, slash);
    if (!part.empty()) {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    text.remove_prefix(slash + 1);
  }
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

void DropLastPart(std::string& resolved) {
  resolved.erase(resolved.rfind('/'));  // "/a/b" -> "/a", "/a" -> "" (the root)
}

bool IsMissing(const stdfs::file_status& status, const std::error_code& error) {
  return status.type() == stdfs::file_type::not_found || error == std::errc::no_such_file_or_directory ||
         error == std::errc::not_a_directory;
}

// `absolute` with "." and ".." applied to the text and empty parts dropped:
// "/a/./b/../c//" -> "/a/c"; the root is "". Empty for a text that is not
// absolute or holds a NUL byte.
std::optional<std::string> LexicalPath(std::string_view absolute) {
  if (absolute.empty() || absolute.front() != '/' || absolute.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string lexical;
  lexical.reserve(absolute.size());
  while (!absolute.empty()) {
    const auto slash = absolute.find('/');
    const std::string_view part = absolute.substr(0, slash);
    if (part == "..") {
      if (!lexical.empty()) {
        DropLastPart(lexical);
      }
    } else if (!part.empty() && part != ".") {
      lexical.append("/").append(part);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    absolute.remove_prefix(slash + 1);
  }
  return lexical;
}

// `text` made absolute against `base`, then as LexicalPath: the request path is
// read on the system it came from, so "." and ".." apply to the text alone.
// Empty for an empty text, a NUL byte, or a relative text without an absolute base.
std::optional<std::string> LexicalAbsolute(std::string_view text, const stdfs::path& base) {
  if (text.empty()) {
    return std::nullopt;
  }
  if (text.front() == '/') {
    return LexicalPath(text);
  }
  if (base.empty() || !base.is_absolute()) {
    return std::nullopt;
  }
  return LexicalPath(base.native() + "/" + std::string(text));
}

}  // namespace

std::optional<stdfs::path> ResolvePath(std::string_view text, const stdfs::path& base) {
  const auto lexical = LexicalAbsolute(text, base);
  if (!lexical) {
    return std::nullopt;
  }

  // Each part is then looked at on disk; a link is replaced by its target,
  // whose own parts (with any "..") are walked in turn.
  std::deque<std::string> todo;
  PushFront(*lexical, todo);
  std::string resolved;  // "" is the root; otherwise "/a/b"
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      if (!resolved.empty()) {
        DropLastPart(resolved);
      }
      continue;
    }
    std::string candidate = resolved + "/" + part;
    std::error_code error;
    const auto status = stdfs::symlink_status(candidate, error);
    if (IsMissing(status, error)) {
      resolved = std::move(candidate);  // nothing there (yet): no link to follow
      continue;
    }
    if (error) {
      return std::nullopt;  // cannot tell what it is
    }
    if (status.type() != stdfs::file_type::symlink) {
      resolved = std::move(candidate);
      continue;
    }
    if (++links > kMaxLinks) {
      return std::nullopt;
    }
    const auto target = stdfs::read_symlink(candidate, error);
    if (error || target.empty()) {
      return std::nullopt;
    }
    const std::string& target_text = target.native();
    if (target_text.front() == '/') {
      resolved.clear();
    }
    PushFront(target_text, todo);
  }
  return resolved.empty() ? stdfs::path("/") : stdfs::path(std::move(resolved));
}

namespace {

// The folder and the path, both resolved, when the path lies inside.
struct Resolved {
  std::string folder;  // with a trailing "/"
  stdfs::path path;
};

std::optional<Resolved> ResolveBoth(std::string_view folder, std::string_view path, const stdfs::path& base) {
  if (folder.empty() || path.empty()) {
    return std::nullopt;
  }
  const auto resolved_folder = ResolvePath(folder, base);
  if (!resolved_folder) {
    return std::nullopt;
  }
  auto resolved_path = ResolvePath(path, base);
  if (!resolved_path) {
    return std::nullopt;
  }
  std::string prefix = resolved_folder->native();
  if (prefix.back() != '/') {
    prefix += '/';
  }
  const std::string& candidate = resolved_path->native();
  if (candidate.size() <= prefix.size() || candidate.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  return Resolved{std::move(prefix), std::move(*resolved_path)};
}

// How a file to be served is opened: never waiting (a pipe without a writer),
// never making a terminal the controlling one.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// openat2 reports a rename or mount seen during the lookup with EAGAIN; a few
// tries get past ordinary churn, a name changing without pause is refused.
constexpr int kBeneathTries = 8;

// Set once the kernel turned openat2 down (too old, or filtered).
std::atomic<bool> noOpenat2{false};

// openat2 beneath `folder`; ENOSYS when the kernel has no use for it here.
int OpenBeneathByKernel(int folder, const std::string& rest, FileDescriptor& file) {
  open_how how{};
  how.flags = kFileFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < kBeneathTries; ++attempt) {
    const long fd = ::syscall(SYS_openat2, folder, rest.c_str(), &how, sizeof how);
    if (fd >= 0) {
      file = FileDescriptor(static_cast<int>(fd));
      return 0;
    }
    const int error = errno;
    if (error == ENOSYS || error == EPERM || error == E2BIG) {
      return ENOSYS;  // no openat2, or a filter that forbids it
    }
    if (error != EAGAIN && error != EINTR) {
      return error;
    }
  }
  return EAGAIN;
}

// The text of the link `name` in `dir`; false when it is not a link (any more).
bool ReadLink(int dir, const std::string& name, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      return false;
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      target = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The directory reached from `folder` by `names`, none of them a link.
int OpenDirectories(int folder, const std::vector<std::string>& names, FileDescriptor& dir) {
  dir.Reset();
  for (const auto& name : names) {
    const int fd = ::openat(dir ? dir.get() : folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return errno;
    }
    dir = FileDescriptor(fd);
  }
  return 0;
}

// The walk of Beneath::kWalk. Only two directories are held at a time: a ".."
// opens the way down to the parent again from the folder, name by name.
int OpenBeneathByWalk(int folder, std::string_view rest, FileDescriptor& file) {
  std::deque<std::string> todo;
  PushFront(rest, todo);
  std::vector<std::string> names;  // from the folder down to `dir`
  FileDescriptor dir;              // none: the folder itself
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") {
      continue;
    }
    const int at = dir ? dir.get() : folder;
    if (name == "..") {
      if (names.empty()) {
        return EXDEV;  // above the folder
      }
      names.pop_back();
      if (const int error = OpenDirectories(folder, names, dir)) {
        return error;
      }
      continue;
    }
    const bool last = todo.empty();
    const int fd =
        ::openat(at, name.c_str(), last ? kFileFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (last) {
        file = FileDescriptor(fd);
        return 0;
      }
      names.push_back(std::move(name));
      dir = FileDescriptor(fd);
      continue;
    }
    const int error = errno;
    std::string target;
    if ((error != ELOOP && error != ENOTDIR) || !ReadLink(at, name, target)) {
      return error;
    }
    if (++links > kMaxLinks) {
      return ELOOP;
    }
    if (target.empty() || target.front() == '/') {
      return EXDEV;  // as RESOLVE_BENEATH treats an absolute link
    }
    PushFront(target, todo);
  }
  return EISDIR;  // the folder itself
}

// Keeps the descriptor only when it is a regular file.
int KeepRegularFile(FileDescriptor& file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    const int error = errno;
    file.Reset();
    return error;
  }
  if (S_ISREG(info.st_mode)) {
    return 0;
  }
  file.Reset();
  return S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
}

// The common case, decided by the kernel alone: the path's text, with "." and
// ".." applied, continues the folder's, and openat2 opens a regular file
// beneath the folder. That file is the one the resolution would choose, since
// the kernel follows the same links and keeps them beneath the folder; it costs
// three system calls instead of a look at every part of both texts. Empty when
// undecided — a link that leaves the folder or is absolute, a missing file, the
// folder reached by another name, no openat2 — which the resolution then decides.
std::optional<InsideFile> OpenInsideByKernel(std::string_view folder, std::string_view path, const stdfs::path& base) {
  if (noOpenat2.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  const auto folderText = LexicalAbsolute(folder, base);
  const auto pathText = LexicalAbsolute(path, base);
  if (!folderText || !pathText || pathText->size() <= folderText->size() + 1 ||
      pathText->compare(0, folderText->size(), *folderText) != 0 || (*pathText)[folderText->size()] != '/') {
    return std::nullopt;
  }
  const FileDescriptor dir(::open(folderText->empty() ? "/" : folderText->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    return std::nullopt;
  }
  InsideFile result;
  const std::string rest = pathText->substr(folderText->size() + 1);
  if (OpenBeneathByKernel(dir.get(), rest, result.file) != 0 || KeepRegularFile(result.file) != 0) {
    return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<stdfs::path> ResolveInside(std::string_view folder, std::string_view path, const stdfs::path& base) {
  auto resolved = ResolveBoth(folder, path, base);
  if (!resolved) {
    return std::nullopt;
  }
  return std::move(resolved->path);
}

std::optional<InsideFile> OpenInside(std::string_view folder, std::string_view path, const stdfs::path& base,
                                     Beneath beneath) {
  if (beneath == Beneath::kKernel) {
    if (auto opened = OpenInsideByKernel(folder, path, base)) {
      return opened;
    }
  }
  const auto resolved = ResolveBoth(folder, path, base);
  if (!resolved) {
    return std::nullopt;
  }
  InsideFile result;
  const FileDescriptor dir(::open(resolved->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    result.error = errno;
    return result;
  }
  const std::string rest = resolved->path.native().substr(resolved->folder.size());
  int error = ENOSYS;
  if (beneath == Beneath::kKernel && !noOpenat2.load(std::memory_order_relaxed)) {
    error = OpenBeneathByKernel(dir.get(), rest, result.file);
    if (error == ENOSYS) {
      noOpenat2.store(true, std::memory_order_relaxed);
    }
  }
  if (error == ENOSYS) {
    error = OpenBeneathByWalk(dir.get(), rest, result.file);
  }
  result.error = error != 0 ? error : KeepRegularFile(result.file);
  return result;
}

std::optional<stdfs::path> ResolveInside(std::string_view folder, std::string_view path) {
  std::error_code error;
  const auto base = WorkingDirectory(error);  // empty when unreadable: only absolute texts resolve
  return ResolveInside(folder, path, base);
}

std::optional<InsideFile> OpenInside(std::string_view folder, std::string_view path) {
  // Absolute texts need no working directory.
  stdfs::path base;
  if (folder.empty() || path.empty() || folder.front() != '/' || path.front() != '/') {
    std::error_code error;
    base = WorkingDirectory(error);
  }
  return OpenInside(folder, path, base);
}

}  // namespace lumivo::fs
