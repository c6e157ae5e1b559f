#pragma once

// Windows only: the error numbers of Win32 calls in errno's numbering, which
// the rest of the program speaks on both systems (ENOENT, EACCES, ...).
namespace lumivo::fs {

int ErrnoFromWin32(unsigned long error) noexcept;

// The same for the calling thread's GetLastError().
int LastErrno() noexcept;

}  // namespace lumivo::fs
