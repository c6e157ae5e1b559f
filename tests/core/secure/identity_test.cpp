#include "core/secure/identity.h"

#include "core/platform/fs/private_files.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace lumivo::secure {
namespace {

unsigned ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::string ErrorOf(const std::filesystem::path& folder) {
  try {
    Identity::LoadOrCreate(folder);
  } catch (const IdentityError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(IdentityTest, IsMadeOwnerOnlyAtFirstNeedAndKept) {
  testing::ScratchFolder scratch;
  const auto folder = scratch.Path() / "config" / "lumivo";
  const Fingerprint made = Identity::LoadOrCreate(folder).fingerprint();
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder / kIdentityFileName), 0600u);
  // Only the identity is left: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_EQ(Identity::LoadOrCreate(folder).fingerprint(), made);

  // The file holds the key and its certificate as PEM, and nothing else.
  std::ifstream in(folder / kIdentityFileName);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(text.str().find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

TEST(IdentityTest, RefusesAFileOthersMayRead) {
  testing::ScratchFolder scratch;
  const auto path = scratch.Path() / kIdentityFileName;
  const Fingerprint made = Identity::LoadOrCreate(scratch.Path()).fingerprint();
  for (const unsigned mode : {0644u, 0640u, 0604u, 0620u, 0602u}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const std::string error = ErrorOf(scratch.Path());
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", mode);
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("its mode is ") + shown), std::string::npos) << error;
    EXPECT_EQ(ModeOf(path), mode) << "the file is left as it is";
  }
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  EXPECT_EQ(Identity::LoadOrCreate(scratch.Path()).fingerprint(), made);
}

TEST(IdentityTest, RefusesWhatIsNoIdentity) {
  testing::ScratchFolder scratch;
  const auto path = scratch.Path() / kIdentityFileName;
  for (const std::string& text : {std::string(), std::string("not a key\n")}) {
    ASSERT_TRUE(fs::WritePrivateFile(path, text, true));
    EXPECT_NE(ErrorOf(scratch.Path()).find("holds no Ed25519 key with its certificate"), std::string::npos) << text;
  }
  std::filesystem::remove(path);
  std::filesystem::create_symlink(scratch.Path() / "elsewhere.pem", path);
  EXPECT_NE(ErrorOf(scratch.Path()).find("symbolic link"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "elsewhere.pem")) << "nothing is written through a link";
}

TEST(IdentityTest, NewFileNeverReplacesOneMadeMeanwhile) {
  testing::ScratchFolder scratch;
  const auto path = scratch.Path() / "file";
  EXPECT_TRUE(fs::WritePrivateFile(path, "first", false));
  EXPECT_FALSE(fs::WritePrivateFile(path, "second", false));
  EXPECT_TRUE(fs::WritePrivateFile(path, "third", true));
  const fs::PrivateFile read = fs::ReadPrivateFile(path, 100);
  EXPECT_EQ(read.state, fs::PrivateFileState::Read);
  EXPECT_EQ(read.bytes, "third");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 1);
}

}  // namespace
}  // namespace lumivo::secure
