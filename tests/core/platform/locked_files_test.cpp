// Files written under a locked name of their own, on real files in a scratch
// folder, on both systems.
#include "core/platform/fs/locked_files.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;
using lumivo::testing::ScratchFolder;

std::string ReadAll(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const stdfs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

LockedFile MustCreate(const stdfs::path& prefix) {
  std::error_code error;
  auto file = LockedFile::Create(prefix, 0600, error);
  EXPECT_TRUE(file) << error.message();
  return file ? std::move(*file) : LockedFile();
}

TEST(LockedFile, IsNamedAfterItsPrefixMovesIntoPlaceAndOtherwiseGoes) {
  ScratchFolder folder;
  Put(folder.Path() / "a.bin", "old");
  {
    LockedFile file = MustCreate(folder.Path() / "a.bin.tmp-");
    const std::string name = file.Path().filename().string();
    EXPECT_TRUE(IsLockedFileName(name, "a.bin.tmp-")) << name;
    WriteAll(file.File().get(), "new", 3);
    EXPECT_FALSE(file.Close());
    EXPECT_FALSE(file.MoveTo(folder.Path() / "a.bin"));
  }
  EXPECT_EQ(ReadAll(folder.Path() / "a.bin"), "new");
  { LockedFile dropped = MustCreate(folder.Path() / "b.bin.tmp-"); }
  // A move that fails keeps the bytes under the file's own name.
  LockedFile kept = MustCreate(folder.Path() / "c.bin.tmp-");
  const stdfs::path keptPath = kept.Path();
  EXPECT_TRUE(kept.MoveTo(folder.Path() / "missing" / "c.bin"));
  kept = LockedFile();
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.bin", keptPath.filename().string()}));
}

// Only unlocked regular files with exactly the prefix and eight lower-case hex
// digits go; a file held by a LockedFile of this or any process stays. (No
// name differs from another in case alone: Windows would take them for one.)
TEST(LockedFile, StaleOnesAreRemovedAndTheRestStay) {
  ScratchFolder folder;
  const std::vector<std::string> stale = {"t.lumivo-00000000", "t.lumivo-0badf00d"};
  const std::vector<std::string> others = {"t.lumivo-0BADCAFE", "t.lumivo-0badf00",  "t.lumivo-0badf00d0",
                                           "t.lumivo-0badf00g", "u.lumivo-0badf00d", "xt.lumivo-0badf00d"};
  for (const auto& name : stale) Put(folder.Path() / name, "x");
  for (const auto& name : others) Put(folder.Path() / name, "x");
  stdfs::create_directory(folder.Path() / "t.lumivo-11111111");
  // wine cannot make links; Linux always can.
  std::error_code noLinks;
  stdfs::create_symlink(folder.Path() / "t.lumivo-00000000", folder.Path() / "t.lumivo-22222222", noLinks);
  LockedFile inUse = MustCreate(folder.Path() / "t.lumivo-");

  std::vector<std::string> removed = RemoveStaleLockedFiles(folder.Path(), "t.lumivo-");
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, stale);
  std::vector<std::string> left = others;
  left.push_back("t.lumivo-11111111");
  if (!noLinks) {
    left.push_back("t.lumivo-22222222");
  }
  left.push_back(inUse.Path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(folder.Names(), left);
  EXPECT_TRUE(RemoveStaleLockedFiles(folder.Path() / "missing", "t.lumivo-").empty());
}

}  // namespace
}  // namespace lumivo::fs
