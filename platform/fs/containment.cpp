#include "platform/fs/containment.h"

#include <deque>
#include <string>
#include <system_error>

#include "platform/fs/working_directory.h"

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
  return status.type() == stdfs::file_type::not_found ||
         error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace

std::optional<stdfs::path> ResolvePath(std::string_view text, const stdfs::path& base) {
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // Absolute text, then "." and ".." applied to the text alone, as the request
  // path is read on the system it came from.
  std::string absolute;
  if (text.front() != '/') {
    if (base.empty() || !base.is_absolute()) {
      return std::nullopt;
    }
    absolute = base.string() + "/";
  }
  absolute += text;
  std::deque<std::string> lexical;
  {
    std::deque<std::string> parts;
    PushFront(absolute, parts);
    for (auto& part : parts) {
      if (part == ".") {
        continue;
      }
      if (part == "..") {
        if (!lexical.empty()) {
          lexical.pop_back();
        }
        continue;
      }
      lexical.push_back(std::move(part));
    }
  }

  // Then each part is looked at on disk; a link is replaced by its target,
  // whose own parts (with any "..") are walked in turn.
  std::deque<std::string> todo = std::move(lexical);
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

std::optional<stdfs::path> ResolveInside(std::string_view folder, std::string_view path,
                                         const stdfs::path& base) {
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
  return resolved_path;
}

std::optional<stdfs::path> ResolveInside(std::string_view folder, std::string_view path) {
  std::error_code error;
  const auto base = WorkingDirectory(error);  // empty when unreadable: only absolute texts resolve
  return ResolveInside(folder, path, base);
}

}  // namespace lumivo::fs
