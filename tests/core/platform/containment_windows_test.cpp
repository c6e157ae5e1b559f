// Containment by handle on Windows: the open handle's final path decides, and
// names that Windows reads as something else are refused before any open.
#include "core/platform/fs/containment.h"
#include "core/platform/fs/file_descriptor.h"
#include "core/platform/fs/utf8_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "support/scratch_folder.h"

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;

class ContainmentByHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = Utf8FromPath(root_.Make("share"));
    root_.Make("share\\sub");
    Put("share\\a.txt", "a");
    Put("share\\データ.txt", "japanese");
    Put("share\\sub\\b.txt", "b");
    Put("outside.txt", "secret");
    Put("share.txt", "beside, not inside");
  }

  void Put(const std::string& relative, const std::string& bytes) {
    std::ofstream(root_.Path() / PathFromUtf8(relative), std::ios::binary) << bytes;
  }

  // What was opened, read through the handle.
  static std::string Read(const InsideFile& opened) {
    char buffer[64];
    return std::string(buffer, fs::Read(opened.file.get(), buffer, sizeof buffer));
  }

  testing::ScratchFolder root_;
  std::string share_;
};

TEST_F(ContainmentByHandle, OpensWhatLiesInsideAsTheFileSystemNamesIt) {
  struct Case {
    std::string path;
    std::string content;
  };
  for (const Case& c :
       {Case{share_ + "\\a.txt", "a"}, Case{share_ + "/sub/b.txt", "b"}, Case{share_ + "\\sub\\..\\a.txt", "a"},
        Case{share_ + "\\A.TXT", "a"}, Case{share_ + "\\データ.txt", "japanese"}}) {
    SCOPED_TRACE(c.path);
    const auto opened = OpenInside(share_, c.path, root_.Path());
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->file) << opened->error;
    EXPECT_EQ(Read(*opened), c.content);
  }
  // A folder named with its trailing separator is the same folder; relative
  // texts resolve against the base.
  const auto relative = OpenInside("share\\", "share\\a.txt", root_.Path());
  ASSERT_TRUE(relative && relative->file);
  EXPECT_EQ(Read(*relative), "a");
  // Folder names compare without regard to case, as NTFS compares them.
  const auto upper = OpenInside("SHARE", "share\\a.txt", root_.Path());
  ASSERT_TRUE(upper && upper->file);
}

// The "\\?\" and "\\.\" forms name the same folder and file as the plain form.
TEST_F(ContainmentByHandle, OpensThroughTheLongAndDeviceForms) {
  for (const std::string prefix : {"\\\\?\\", "\\\\.\\"}) {
    for (const auto& [folder, path] :
         {std::pair{prefix + share_, share_ + "\\a.txt"}, std::pair{share_, prefix + share_ + "\\sub\\b.txt"},
          std::pair{prefix + share_ + "\\", prefix + share_ + "\\a.txt"}}) {
      SCOPED_TRACE(folder + " " + path);
      const auto opened = OpenInside(folder, path, root_.Path());
      ASSERT_TRUE(opened && opened->file) << (opened ? opened->error : -1);
    }
  }
  // Other names in those forms are volumes, pipes and devices, no folder.
  for (const std::string& folder : {std::string("\\\\.\\pipe\\x\\"), std::string("\\\\?\\GLOBALROOT\\")}) {
    EXPECT_FALSE(OpenInside(folder, folder + "a.txt", root_.Path()).has_value()) << folder;
  }
}

TEST_F(ContainmentByHandle, RefusesWhatIsNotInsideOrNotWhatItSeems) {
  for (const std::string& path :
       {share_ + "\\..\\outside.txt", share_ + ".txt", share_, share_ + "\\", root_.File("outside.txt"),
        share_ + "\\a.txt:hidden", share_ + "\\a.txt::$DATA", share_ + "\\CON", share_ + "\\sub\\nul.txt",
        share_ + "\\com1", share_ + "\\LPT9.log", share_ + "\\aux .txt", share_ + "\\a.txt.", share_ + "\\a.txt ",
        share_ + "\\sub.\\b.txt", std::string("a\0b", 3), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(OpenInside(share_, path, root_.Path()).has_value());
  }
  // The console's and the clock's devices, and port 0 (or ¹) of either kind.
  for (const char* device : {"CONIN$", "conout$.txt", "CLOCK$", "com0", "LPT0.log", "COM\u00B9"}) {
    EXPECT_FALSE(OpenInside(share_, share_ + "\\sub\\" + device, root_.Path()).has_value()) << device;
  }
  // A drive-relative text means that drive's own working directory.
  EXPECT_FALSE(OpenInside(share_, share_.substr(0, 2) + "share\\a.txt", root_.Path()).has_value());
  // Names that only start like a device are plain names.
  Put("share\\console.txt", "c");
  Put("share\\com10", "c");
  for (const char* name : {"\\console.txt", "\\com10"}) {
    const auto opened = OpenInside(share_, share_ + name, root_.Path());
    ASSERT_TRUE(opened && opened->file) << name;
  }
}

TEST_F(ContainmentByHandle, TellsWhyAFileInsideCannotBeServed) {
  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c : {Case{share_ + "\\missing.txt", ENOENT}, Case{share_ + "\\sub", EISDIR},
                        Case{share_ + "\\missing\\x.txt", ENOENT}}) {
    SCOPED_TRACE(c.path);
    const auto opened = OpenInside(share_, c.path, root_.Path());
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->file);
    EXPECT_EQ(opened->error, c.error);
  }
}

// A link that leads out of the folder: wine cannot make links, so the host
// makes the tree in the working directory first (make_link_tree.cmake).
TEST(ContainmentByHandleLinks, ALinkLeadingOutIsRefusedByItsFinalPath) {
  const stdfs::path tree = stdfs::current_path() / "link-tree";
  if (!stdfs::exists(tree)) {
    GTEST_SKIP() << "no link tree made by the host";
  }
  const std::string share = Utf8FromPath(tree / "share");
  const auto inside = OpenInside(share, share + "\\inside-link.txt", stdfs::path());
  ASSERT_TRUE(inside && inside->file) << (inside ? inside->error : -1);
  const auto out = OpenInside(share, share + "\\outside-link.txt", stdfs::path());
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->file);
  EXPECT_EQ(out->error, EXDEV);
  const auto folderOut = OpenInside(share, share + "\\outside-folder\\secret.txt", stdfs::path());
  ASSERT_TRUE(folderOut.has_value());
  EXPECT_FALSE(folderOut->file);
  EXPECT_EQ(folderOut->error, EXDEV);
}

// On a case-sensitive folder (wine's, here) a sibling whose name differs only
// in case is another folder: a name typed in the other case may open it, and
// its final path then shows that it is not the permitted folder.
TEST(ContainmentByHandleLinks, ASiblingDifferingInCaseIsNotThePermittedFolder) {
  const stdfs::path tree = stdfs::current_path() / "link-tree" / "case";
  if (!stdfs::exists(tree / "SHARE")) {
    GTEST_SKIP() << "no case tree made by the host";
  }
  const std::string share = Utf8FromPath(tree / "share");
  const auto inside = OpenInside(share + "\\", share + "\\a.txt", stdfs::path());
  ASSERT_TRUE(inside && inside->file) << (inside ? inside->error : -1);
  const auto sibling = OpenInside(share + "\\", Utf8FromPath(tree / "SHARE" / "secret.txt"), stdfs::path());
  ASSERT_TRUE(sibling.has_value());
  EXPECT_FALSE(sibling->file);
  EXPECT_EQ(sibling->error, EXDEV);
}

}  // namespace
}  // namespace lumivo::fs
