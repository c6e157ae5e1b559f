/*
 * Recognises names made of a given prefix and a fixed-length tail of lowercase hex digits.
 */
#include "platform/fs/locked_files.h"

namespace lumivo::fs {
namespace {

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool IsLockedFileName(std::string_view name, std::string_view namePrefix) {
  // The exact length rules out longer names that merely share the prefix.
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

}  // namespace lumivo::fs
