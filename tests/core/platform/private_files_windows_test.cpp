// Owner-only files on Windows: what the program writes reads back as private,
// and an access list that lets anyone else in is refused by the read.
#include "core/platform/fs/private_files.h"

#include "support/scratch_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

namespace lumivo::fs {
namespace {

// Gives `sid` (in SDDL's short form, e.g. "WD" for everyone) read access to `path`.
void LetIn(const std::filesystem::path& path, const wchar_t* sid) {
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old,
                                    nullptr, &descriptor),
            ERROR_SUCCESS);
  PSID other = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(sid, &other));
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_READ;
  access.grfAccessMode = GRANT_ACCESS;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.ptstrName = static_cast<LPWSTR>(other);
  PACL wider = nullptr;
  ASSERT_EQ(::SetEntriesInAclW(1, &access, old, &wider), ERROR_SUCCESS);
  EXPECT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, wider, nullptr),
            ERROR_SUCCESS);
  ::LocalFree(wider);
  ::LocalFree(other);
  ::LocalFree(descriptor);
}

TEST(PrivateFilesWindows, WhatIsWrittenIsTheUsersAloneAndAWiderListIsRefused) {
  testing::ScratchFolder scratch;
  const auto folder = scratch.Path() / "config";
  MakePrivateFolder(folder);
  const auto path = folder / "list";
  ASSERT_TRUE(WritePrivateFile(path, "kept", true));
  PrivateFile read = ReadPrivateFile(path, 100);
  ASSERT_EQ(read.state, PrivateFileState::Read) << read.problem;
  EXPECT_EQ(read.bytes, "kept");

  // The system account and the administrators may open every file anyway.
  for (const wchar_t* machine : {L"SY", L"BA"}) {
    LetIn(path, machine);
    EXPECT_EQ(ReadPrivateFile(path, 100).state, PrivateFileState::Read) << "entry " << machine;
  }
  ASSERT_TRUE(WritePrivateFile(path, "kept", true));
  LetIn(path, L"WD");  // everyone
  read = ReadPrivateFile(path, 100);
  EXPECT_EQ(read.state, PrivateFileState::NotPrivate);
  EXPECT_TRUE(read.bytes.empty());
}

}  // namespace
}  // namespace lumivo::fs
