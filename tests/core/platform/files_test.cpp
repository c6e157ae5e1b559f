// The file seams that both systems share: held files, the replace by rename,
// the settings files' reads and writes, and the stamp of an open file.
#include "core/platform/fs/file_descriptor.h"
#include "core/platform/fs/file_stamp.h"
#include "core/platform/fs/held_files.h"
#include "core/platform/fs/replace.h"
#include "core/platform/fs/small_files.h"
#include "core/platform/fs/utf8_path.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <fstream>
#include <iterator>
#include <string>

#include "support/scratch_folder.h"

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::ScratchFolder;

// A file that can't be opened reads as an empty string, so a match with non-empty text also shows
// that the file exists.
std::string Contents(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates an existing file in place instead of making a new one, which the FileStamp
// test relies on. The temporary stream closes at the end of the statement, so the bytes can be
// read by the next one.
void Put(const stdfs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(HeldFiles, OnlyFilesNothingHoldsAreRemoved) {
  ScratchFolder folder;
  HeldFile held = CreateHeldFile(folder.Path(), ".scratch.");
  HeldFile released = CreateHeldFile(folder.Path(), ".scratch.");
  ASSERT_NE(held.path, released.path);
  // The prefix is followed by six more characters: 9 + 6 = 15 for this one.
  EXPECT_EQ(held.path.filename().string().size(), std::string(".scratch.").size() + 6);
  WriteAll(held.file.get(), "cipher", 6);
  // Closing the descriptor ends the hold but leaves the file on disk, as the removal below needs.
  released.file.Reset();
  // "toolong" has seven characters, one more than a generated name adds to the prefix.
  Put(folder.Path() / ".scratch.toolong", "kept: not a name the prefix makes");
  Put(folder.Path() / "other", "kept");

  // Of the four files only the released one counts: one is still held, one has a tail of the wrong
  // length and "other" lacks the prefix.
  EXPECT_EQ(RemoveUnheldFiles(folder.Path(), ".scratch."), 1u);
  EXPECT_TRUE(stdfs::exists(held.path));
  EXPECT_FALSE(stdfs::exists(released.path));
  EXPECT_TRUE(stdfs::exists(folder.Path() / ".scratch.toolong"));

  // A held file may take its final name while still open and held.
  ReplaceByRename(held.path, folder.Path() / "final");
  held.file.Reset();
  EXPECT_EQ(Contents(folder.Path() / "final"), "cipher");
  // A missing folder counts as nothing to remove, not as a failure.
  EXPECT_EQ(RemoveUnheldFiles(folder.Path() / "missing", ".scratch."), 0u);
}

#ifdef _WIN32
// A name that starts with "." hides nothing in Explorer: the attribute does,
// until the file takes a name meant to be seen.
TEST(HeldFiles, AreHiddenUntilShown) {
  ScratchFolder folder;
  HeldFile held = CreateHeldFile(folder.Path(), ".scratch.");
  EXPECT_NE(::GetFileAttributesW(held.path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  // The attribute is cleared through the open handle, before the rename gives the file its visible
  // name.
  ShowHeldFile(held.file.get());
  ReplaceByRename(held.path, folder.Path() / "final");
  held.file.Reset();
  const DWORD attributes = ::GetFileAttributesW((folder.Path() / "final").c_str());
  // A failed query returns a value with all bits set, which the next check would misreport as a
  // hidden file.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  // Another prefix makes a file that shows.
  HeldFile plain = CreateHeldFile(folder.Path(), "scratch.");
  EXPECT_EQ(::GetFileAttributesW(plain.path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}
#endif

TEST(ReplaceByRename, ReplacesAnExistingFileAndReportsAMissingOne) {
  ScratchFolder folder;
  Put(folder.Path() / "new", "new");
  Put(folder.Path() / "old", "old");
  ReplaceByRename(folder.Path() / "new", folder.Path() / "old");
  EXPECT_EQ(Contents(folder.Path() / "old"), "new");
  EXPECT_FALSE(stdfs::exists(folder.Path() / "new"));
  // The first rename used up "new", so this second call has no source.
  EXPECT_THROW(ReplaceByRename(folder.Path() / "new", folder.Path() / "old"), stdfs::filesystem_error);
}

TEST(SmallFiles, ReadsAHeadAndReplacesWhole) {
  ScratchFolder folder;
  const stdfs::path file = folder.Path() / PathFromUtf8("設定.datafile");
  EXPECT_FALSE(ReadRegularFileHead(file, 8).has_value());
  // An empty result means success. The explicit length of 6 carries the zero byte and the "c"
  // after it, where a plain literal would end at "b".
  ASSERT_FALSE(ReplaceWithNewFile(file, std::string("a\r\nb\0c", 6)).has_value());
  auto head = ReadRegularFileHead(file, 4);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->bytes, "a\r\nb");  // bytes as they are, no line-end translation
  EXPECT_TRUE(head->more);
  // A limit equal to the file's size is the boundary: all 6 bytes fit, so nothing more is left.
  head = ReadRegularFileHead(file, 6);
  ASSERT_TRUE(head.has_value());
  EXPECT_FALSE(head->more);
  EXPECT_FALSE(ReadRegularFileHead(folder.Path(), 8).has_value());  // a folder
  EXPECT_EQ(ReplaceWithNewFile(folder.Path() / "missing" / "x", "y"), ReplaceError::CannotCreate);
}

TEST(FileStamp, TellsVersionsAndFilesApart) {
  ScratchFolder folder;
  Put(folder.Path() / "a", "one");
  Put(folder.Path() / "b", "one");
  int error = 0;
  const FileDescriptor a = OpenForReading(folder.Path() / "a", error);
  const FileDescriptor b = OpenForReading(folder.Path() / "b", error);
  ASSERT_TRUE(a && b);
  const auto before = StampOf(a.get());
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size, 3u);
  // Both files hold the same three bytes, so equal content and size must not make them the same
  // file.
  EXPECT_FALSE(before->SameFile(*StampOf(b.get())));
  // The rewrite keeps the file that the open descriptor refers to but grows it from 3 to 6 bytes,
  // so the versions differ in size even if the clock is too coarse to tell them apart.
  Put(folder.Path() / "a", "longer");
  const auto after = StampOf(a.get());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->SameFile(*before));
  EXPECT_FALSE(after->SameVersion(*before));
}

TEST(OpenFiles, CreateNewRefusesATakenNameAndReadAtReadsByOffset) {
  ScratchFolder folder;
  int error = 0;
  FileDescriptor created = CreateNewFile(folder.Path() / "f", error);
  ASSERT_TRUE(created);
  WriteAll(created.get(), "0123456789", 10);
  EXPECT_EQ(created.Close(), 0);
  EXPECT_FALSE(CreateNewFile(folder.Path() / "f", error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_FALSE(OpenForReading(folder.Path() / "missing", error));
  EXPECT_EQ(error, ENOENT);

  const FileDescriptor file = OpenForReading(folder.Path() / "f", error);
  ASSERT_TRUE(file);
  char buffer[8];
  // Eight bytes are asked for at offset 6 of 10, so only the last four come back.
  EXPECT_EQ(ReadAt(file.get(), 6, buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // An offset past the end reads as zero bytes, not as an error.
  EXPECT_EQ(ReadAt(file.get(), 20, buffer, sizeof buffer), 0u);
}

}  // namespace
}  // namespace lumivo::fs
