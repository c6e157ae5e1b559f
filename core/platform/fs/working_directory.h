#pragma once

#include <filesystem>
#include <system_error>

// The process's working directory: where files named without a folder live
// ("angou.datafile", the client's settings files), and what relative request
// paths are resolved against. It is one per process and may change at any time
// (the folder pickers set it), so read it at the moment of use.
namespace lumivo::fs {

// The current working directory; empty with `error` set when it cannot be
// read, for instance after it was removed.
std::filesystem::path WorkingDirectory(std::error_code& error) noexcept;

// Makes `folder` the working directory; `error` is set and nothing changes when
// it cannot be entered.
void SetWorkingDirectory(const std::filesystem::path& folder, std::error_code& error) noexcept;

// The same, raising std::filesystem::filesystem_error on failure.
std::filesystem::path WorkingDirectory();
void SetWorkingDirectory(const std::filesystem::path& folder);

}  // namespace lumivo::fs
