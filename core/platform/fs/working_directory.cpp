/*
 * Wraps std::filesystem::current_path twice: a noexcept pair that reports through an error code,
 * and a pair that throws.
 */
#include "core/platform/fs/working_directory.h"

namespace lumivo::fs {

std::filesystem::path WorkingDirectory(std::error_code& error) noexcept {
  // The function is noexcept, so an exception that got past this block would end the process.
  try {
    return std::filesystem::current_path(error);
  } catch (...) {  // allocation failure only
    error = std::make_error_code(std::errc::not_enough_memory);
    return {};
  }
}

void SetWorkingDirectory(const std::filesystem::path& folder, std::error_code& error) noexcept {
  std::filesystem::current_path(folder, error);
}

std::filesystem::path WorkingDirectory() { return std::filesystem::current_path(); }

void SetWorkingDirectory(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }

}  // namespace lumivo::fs
