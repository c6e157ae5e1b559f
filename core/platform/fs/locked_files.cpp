#include "core/platform/fs/locked_files.h"

#include <utility>

namespace lumivo::fs {
namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool IsLockedFileName(std::string_view name, std::string_view namePrefix) {
  if (name.size() != namePrefix.size() + kLockedNameUniqueLength || !name.starts_with(namePrefix)) {
    return false;
  }
  for (const char c : name.substr(namePrefix.size())) {
    if (!IsLowerHex(c)) {
      return false;
    }
  }
  return true;
}

// Moves and the end are the same on every system; Remove() is each system's own.
LockedFile::LockedFile(LockedFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    Remove();
    file_ = std::move(other.file_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

LockedFile::~LockedFile() { Remove(); }

}  // namespace lumivo::fs
