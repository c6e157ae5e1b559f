/*
 * Keeps private files on Windows by means of access lists where POSIX has mode bits. OwnerOnly
 * builds the descriptor that new folders and files are created with, and WiderThanUser checks the
 * list of an opened file before ReadPrivateFile reads from it. WritePrivateFile fills a temporary
 * file under that descriptor, flushes and closes it, and only then moves it to the final name.
 * Both directions compare or grant by the SID that UserSid takes from the process token.
 */
#include "core/platform/fs/private_files.h"

#include "core/platform/fs/file_descriptor.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace lumivo::fs {
namespace {

// Reads the calling thread's last Win32 error, whose numbers belong to system_category. Errno
// values, such as the one from Close in WritePrivateFile, go with generic_category instead.
std::system_error LastError(const std::string& what) {
  return std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// The account this process runs as.
std::vector<unsigned char> UserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    throw LastError("OpenProcessToken");
  }
  // The first query has no buffer and serves only to learn the size; the second one fills a buffer
  // of that size.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const BOOL ok = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!ok) {
    throw LastError("GetTokenInformation");
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  const DWORD length = ::GetLengthSid(user->User.Sid);
  const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
  // The SID that TOKEN_USER points to lies inside `buffer`, which dies on return, so its bytes are
  // copied out.
  return std::vector<unsigned char>(sid, sid + length);
}

// A security descriptor whose protected access list gives the user alone full
// access (nothing inherited from the folder).
struct OwnerOnly {
  // Owned by this object and freed with LocalFree. SECURITY_ATTRIBUTES only points to it, so the
  // object must outlive the create call that uses it.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  OwnerOnly() {
    std::vector<unsigned char> sid = UserSid();
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &text)) {
      throw LastError("ConvertSidToStringSidW");
    }
    // For a SID of S-1-5-21-7 the text is D:P(A;OICI;FA;;;S-1-5-21-7). P blocks inherited entries,
    // A allows, FA is full file access, and OICI passes the entry on to files and folders created
    // inside a folder made with it.
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(text) + L")";
    ::LocalFree(text);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      throw LastError("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    }
  }
  ~OwnerOnly() { ::LocalFree(descriptor); }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
};

// Whether `sid` is the local system account or the Administrators group: they
// may open every file on the machine whatever its list says, so an entry for
// them widens nothing (wine, for one, lists the system account on every file).
bool IsMachineAdministration(PSID sid) {
  for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
    unsigned char buffer[SECURITY_MAX_SID_SIZE];
    // Set anew for each type, because CreateWellKnownSid overwrites it with the length used. A SID
    // that cannot be created counts as no match, which keeps the check strict.
    DWORD size = sizeof buffer;
    if (::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer)) {
      return true;
    }
  }
  return false;
}

// Why the access list of `file` lets others than the user in, or empty.
std::string WiderThanUser(HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return "its access list cannot be read";
  }
  // `dacl` points into this descriptor, so it must stay allocated until the loop is done; the
  // guard frees it on every return below.
  std::unique_ptr<void, decltype(&::LocalFree)> release(descriptor, &::LocalFree);
  // A null list grants everyone access, unlike a list with no entries, which grants nobody any and
  // passes the loop below.
  if (dacl == nullptr) {
    return "it has no access list: everyone may read it";
  }
  const std::vector<unsigned char> user = UserSid();
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) {
      return "its access list cannot be read";
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // The SID is stored in the entry itself, starting at SidStart, so the address of that field
    // serves as the SID pointer.
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (!::EqualSid(sid, const_cast<unsigned char*>(user.data())) && !IsMachineAdministration(sid)) {
      return "its access list lets others than its owner in";
    }
  }
  return {};
}

}  // namespace

std::filesystem::path ConfigFolder() {
  // An empty value is treated like an unset one; otherwise the result would be the relative path
  // "Lumivo".
  if (const wchar_t* appData = ::_wgetenv(L"APPDATA"); appData != nullptr && appData[0] != L'\0') {
    return std::filesystem::path(appData) / L"Lumivo";
  }
  throw std::runtime_error("The configuration folder is unknown: APPDATA names no folder.");
}

void MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) {
    return;
  }
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path());
  }
  // The descriptor applies to the last folder only; parents created above inherit their access as
  // usual.
  OwnerOnly security;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
  if (!::CreateDirectoryW(folder.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    throw std::filesystem::filesystem_error(
        "cannot create the folder", folder,
        std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  }
}

PrivateFile ReadPrivateFile(const std::filesystem::path& path, std::size_t limit) {
  PrivateFile result;
  // Sharing only reads keeps others from opening the file for writing or deletion while it is
  // checked and read; if someone already has it open for writing, this open fails and the file is
  // reported as unreadable. The reparse flag opens a link itself, so that the attribute check
  // below can refuse it.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return result;
    }
    result.state = PrivateFileState::Unreadable;
    result.problem = std::system_category().message(static_cast<int>(error));
    return result;
  }
  const FileDescriptor file(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    result.state = PrivateFileState::Unreadable;
    result.problem = "it is not a regular file";
    return result;
  }
  // Must come before the read, so that no bytes of a file open to others reach the caller.
  if (std::string wider = WiderThanUser(handle); !wider.empty()) {
    result.state = PrivateFileState::NotPrivate;
    result.problem = std::move(wider);
    return result;
  }
  // One byte more than asked for: with a limit of 4, a count of 5 sets `more` and the content is
  // cut back to 4 bytes.
  result.bytes.resize(limit + 1);
  std::size_t done = 0;
  try {
    done = Read(handle, result.bytes.data(), result.bytes.size());
  } catch (const std::system_error& error) {
    result.state = PrivateFileState::Unreadable;
    result.problem = error.code().message();
    result.bytes.clear();
    return result;
  }
  result.more = done > limit;
  result.bytes.resize(done > limit ? limit : done);
  result.state = PrivateFileState::Read;
  return result;
}

bool WritePrivateFile(const std::filesystem::path& path, std::string_view bytes, bool replace) {
  std::random_device random;
  std::filesystem::path temporary = path;
  // The temporary name lies in the target's own folder, so the final move is a rename within one
  // volume.
  temporary += L".new-" + std::to_wstring(random());
  OwnerOnly security;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
  // Share mode 0 keeps everyone else out until the handle is closed, and CREATE_NEW fails rather
  // than reuse an existing file.
  HANDLE handle =
      ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw LastError("create");
  }
  FileDescriptor file(handle);
  const auto fail = [&temporary](const std::system_error& error) {
    ::DeleteFileW(temporary.c_str());
    throw error;
  };
  try {
    WriteAll(file.get(), bytes.data(), bytes.size());
  } catch (const std::system_error& error) {
    // The handle has to be closed first: with share mode 0, DeleteFileW would fail while it is
    // open.
    file.Reset();
    fail(error);
  }
  if (!::FlushFileBuffers(handle)) {
    // Captured before Reset, since closing the handle may change the last error.
    const auto error = LastError("flush");
    file.Reset();
    fail(error);
  }
  if (const int error = file.Close(); error != 0) {
    fail(std::system_error(error, std::generic_category(), "close"));
  }
  // Without the replace flag the move fails when the name is taken, which leaves the existing file
  // untouched and leads to the false return below.
  if (::MoveFileExW(temporary.c_str(), path.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return true;
  }
  // Saved before DeleteFileW can overwrite it.
  const DWORD error = ::GetLastError();
  ::DeleteFileW(temporary.c_str());
  if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
    return false;
  }
  throw std::system_error(static_cast<int>(error), std::system_category(), "move");
}

}  // namespace lumivo::fs
