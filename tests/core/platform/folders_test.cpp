// The folder check made before a new file goes into a folder, on real folders
// with POSIX permission bits and links.
#include "core/platform/fs/folders.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;
using lumivo::testing::ScratchFolder;

void Put(const stdfs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(Folders, TrailingSeparatorAndWhatAFolderCanTake) {
  EXPECT_EQ(WithTrailingSeparator("/srv/dl"), "/srv/dl/");
  EXPECT_EQ(WithTrailingSeparator("/srv/dl/"), "/srv/dl/");
  EXPECT_EQ(WithTrailingSeparator("/"), "/");
  EXPECT_EQ(WithTrailingSeparator(""), "");
  EXPECT_TRUE(PathFromUtf8("/srv/日本語").u8string() == u8"/srv/日本語");

  ScratchFolder folder;
  Put(folder.Path() / "file", "x");
  stdfs::create_directory(folder.Path() / "dir");
  stdfs::create_directory(folder.Path() / "readonly");
  stdfs::permissions(folder.Path() / "readonly", stdfs::perms(0555));
  stdfs::create_directory_symlink(folder.Path() / "dir", folder.Path() / "link");
  struct Case {
    const char* name;
    FolderState state;
  };
  const bool root = ::geteuid() == 0;  // root may create files in any folder
  for (const Case& c : {Case{"dir", FolderState::Writable}, Case{"link", FolderState::Writable},
                        Case{"missing", FolderState::Missing}, Case{"missing/deeper", FolderState::Missing},
                        Case{"file", FolderState::NotAFolder}, Case{"file/below", FolderState::NotAFolder},
                        Case{"readonly", root ? FolderState::Writable : FolderState::NotWritable},
                        // Their bits let root pass; they refuse new files all the same.
                        Case{"/proc", FolderState::NotWritable}, Case{"/sys", FolderState::NotWritable}}) {
    EXPECT_EQ(CheckFolderForNewFile(folder.Path() / c.name), c.state) << c.name;
  }
  // The probe file that tells a writable folder is gone again.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dir", "file", "link", "readonly"}));
}

}  // namespace
}  // namespace lumivo::fs
