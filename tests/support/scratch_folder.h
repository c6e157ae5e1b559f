#pragma once

// A fresh temporary folder per test, and a guard for the working directory.
// Neither uses a test framework, so that the fuzz targets can use them too.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumivo::testing {

// A new folder under the system's temporary folder, removed with all it holds
// when it goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix = "lumivo-test") {
    // A name no other folder has: create_directory reports whether it made
    // the folder or found one there.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto temporary = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate = temporary / (std::string(prefix) + "-" + std::to_string(random() % 1000000000000));
      if (std::filesystem::create_directory(candidate)) {
        // Without symbolic links, as the programs under test show resolved paths.
        path_ = std::filesystem::canonical(candidate);
        return;
      }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "scratch folder");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The text of a path inside the folder.
  std::string File(std::string_view relative) const { return (path_ / relative).string(); }
  // Makes a folder inside (with the folders above it) and returns its path.
  std::filesystem::path Make(std::string_view relative) const {
    std::filesystem::create_directories(path_ / relative);
    return path_ / relative;
  }
  // The folder as a save folder: its text followed by the separator.
  std::string SaveFolder() const { return path_.string() + "/"; }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// Puts the process's working directory back however a test ends; the second
// form also moves into `folder` for the guard's lifetime.
class WorkingDirectoryGuard {
 public:
  WorkingDirectoryGuard() : saved_(std::filesystem::current_path()) {}
  explicit WorkingDirectoryGuard(const std::filesystem::path& folder) : WorkingDirectoryGuard() {
    std::filesystem::current_path(folder);
  }
  ~WorkingDirectoryGuard() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  WorkingDirectoryGuard(const WorkingDirectoryGuard&) = delete;
  WorkingDirectoryGuard& operator=(const WorkingDirectoryGuard&) = delete;

 private:
  std::filesystem::path saved_;
};

// A scratch folder that is the working directory while it lives.
class ScratchWorkingDirectory : public ScratchFolder {
 public:
  using ScratchFolder::ScratchFolder;

 private:
  WorkingDirectoryGuard guard_{Path()};
};

}  // namespace lumivo::testing
