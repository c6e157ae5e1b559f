#include "core/platform/fs/containment.h"
#include "core/platform/fs/working_directory.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "hostile/name_swapper.h"
#include "support/scratch_folder.h"

namespace lumivo::fs {
namespace {

namespace stdfs = std::filesystem;

// A small tree in a fresh temporary folder:
//   srv/data/x, srv/data/sub/y         the permitted folder and what it holds
//   srv/database/x, srv/secret          same-prefix sibling and a file beside it
//   srv/data/out      -> ../secret      links inside that lead outside
//   srv/data/outdir   -> ../database
//   srv/data/dangling -> ../later       (no such file yet)
//   srv/data/updown   -> sub/../../secret
//   srv/data/detour   -> gone/../out    (a missing step, then a link)
//   srv/data/loop     -> loop
//   srv/data/in       -> sub/y          a link that stays inside
//   srv/alias         -> data           the folder reached through a link
//   srv/data/absin    -> <root>/srv/data/sub/y   absolute links, one staying
//   srv/data/absout   -> <root>/srv/secret       inside, one leading out
//   srv/data/outin    -> ../data/x      a link that leaves and comes back
class Containment : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(root_ / "srv/data/sub");
    stdfs::create_directories(root_ / "srv/database");
    Write(root_ / "srv/data/x");
    Write(root_ / "srv/data/sub/y");
    Write(root_ / "srv/database/x");
    Write(root_ / "srv/secret");
    stdfs::create_symlink("../secret", root_ / "srv/data/out");
    stdfs::create_directory_symlink("../database", root_ / "srv/data/outdir");
    stdfs::create_symlink("../later", root_ / "srv/data/dangling");
    stdfs::create_symlink("sub/../../secret", root_ / "srv/data/updown");
    stdfs::create_symlink("gone/../out", root_ / "srv/data/detour");
    stdfs::create_symlink("loop", root_ / "srv/data/loop");
    stdfs::create_symlink("sub/y", root_ / "srv/data/in");
    stdfs::create_directory_symlink("data", root_ / "srv/alias");
    stdfs::create_symlink(root_ / "srv/data/sub/y", root_ / "srv/data/absin");
    stdfs::create_symlink(root_ / "srv/secret", root_ / "srv/data/absout");
    stdfs::create_symlink("../data/x", root_ / "srv/data/outin");
  }
  static void Write(const stdfs::path& file, const std::string& content = "content") { std::ofstream(file) << content; }

  // What OpenInside opened, read through its descriptor.
  static std::string Content(const InsideFile& opened) {
    std::string content(256, '\0');
    const ssize_t n = ::pread(opened.file.get(), content.data(), content.size(), 0);
    content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return content;
  }

  std::string At(const std::string& relative) const { return (root_ / relative).string(); }

  lumivo::testing::ScratchFolder scratch_{"lumivo-fs"};
  const stdfs::path root_ = scratch_.Path();
};

TEST_F(Containment, ServesOnlyWhatResolvesBelowTheFolder) {
  const std::string data = At("srv/data");
  const struct {
    std::string folder;
    std::string path;
    std::optional<std::string> served;  // relative to the tree's root
  } cases[] = {
      {data, data + "/x", "srv/data/x"},
      {data + "/", data + "/x", "srv/data/x"},
      {data, data + "/sub/y", "srv/data/sub/y"},
      {data, data + "/./sub/../x", "srv/data/x"},
      {data, data + "//sub//y", "srv/data/sub/y"},
      {data, data + "/missing", "srv/data/missing"},
      {data, data + "/a\\..\\..\\secret", "srv/data/a\\..\\..\\secret"},
      {data, data + "/in", "srv/data/sub/y"},
      {data, data + "/absin", "srv/data/sub/y"},
      {data, data + "/outin", "srv/data/x"},
      {data, data + "/sub/../absin", "srv/data/sub/y"},
      {At("srv/alias"), At("srv/alias/x"), "srv/data/x"},
      {data, At("srv/alias/x"), "srv/data/x"},
      {At("srv/alias/"), data + "/sub/y", "srv/data/sub/y"},
      // The folder itself, in any spelling, is not a file inside it.
      {data, data, std::nullopt},
      {data, data + "/", std::nullopt},
      {data + "/", data + "/.", std::nullopt},
      {data, data + "/sub/..", std::nullopt},
      // Same prefix, parent steps, elsewhere.
      {data, At("srv/database/x"), std::nullopt},
      {data, data + "base/x", std::nullopt},
      {data, data + "/../secret", std::nullopt},
      {data, data + "/sub/../../secret", std::nullopt},
      {data, "/etc/passwd", std::nullopt},
      {data, "/", std::nullopt},
      // Links inside that lead out.
      {data, data + "/out", std::nullopt},
      {data, data + "/absout", std::nullopt},
      {data, data + "/outdir/x", std::nullopt},
      {data, data + "/dangling", std::nullopt},
      {data, data + "/updown", std::nullopt},
      {data, data + "/detour", std::nullopt},
      {data, data + "/loop", std::nullopt},
      // Texts that name nothing.
      {"", data + "/x", std::nullopt},
      {data, "", std::nullopt},
      {data, data + std::string("/x\0/../../secret", 16), std::nullopt},
      {data + std::string("\0", 1), data + "/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("folder '" + c.folder + "', path '" + c.path + "'");
    const auto resolved = ResolveInside(c.folder, c.path, root_);
    if (c.served) {
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(*resolved, root_ / *c.served);
    } else {
      EXPECT_FALSE(resolved.has_value()) << "served " << resolved->string();
    }
    // The open beneath the folder agrees, in both of its ways: the very file
    // resolved, or nothing.
    for (const Beneath beneath : {Beneath::kKernel, Beneath::kWalk}) {
      SCOPED_TRACE(beneath == Beneath::kKernel ? "openat2" : "walk");
      const auto opened = OpenInside(c.folder, c.path, root_, beneath);
      ASSERT_EQ(opened.has_value(), c.served.has_value());
      if (!c.served) {
        continue;
      }
      struct stat expected {};
      if (::stat((root_ / *c.served).c_str(), &expected) != 0) {
        EXPECT_FALSE(opened->file);
        EXPECT_EQ(opened->error, ENOENT);
        continue;
      }
      struct stat actual {};
      ASSERT_TRUE(opened->file) << std::strerror(opened->error);
      ASSERT_EQ(::fstat(opened->file.get(), &actual), 0);
      EXPECT_EQ(actual.st_ino, expected.st_ino);
    }
  }
}

// What is inside but not a regular file is refused at once, without waiting
// for a writer of a pipe or reading a folder.
TEST_F(Containment, OpensOnlyRegularFilesAndNeverWaits) {
  const std::string data = At("srv/data");
  ASSERT_EQ(::mkfifo(At("srv/data/pipe").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = At("srv/data/socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  stdfs::create_symlink("pipe", root_ / "srv/data/to_pipe");

  const struct {
    const char* name;
    int error;
  } cases[] = {{"pipe", ENXIO}, {"to_pipe", ENXIO}, {"socket", ENXIO}, {"sub", EISDIR}, {"sub/", EISDIR}};
  for (const auto& c : cases) {
    for (const Beneath beneath : {Beneath::kKernel, Beneath::kWalk}) {
      SCOPED_TRACE(std::string(c.name) + (beneath == Beneath::kKernel ? " openat2" : " walk"));
      const auto opened = OpenInside(data, data + "/" + c.name, root_, beneath);
      ASSERT_TRUE(opened.has_value());
      EXPECT_FALSE(opened->file);
      EXPECT_EQ(opened->error, c.error);
    }
  }
  ::close(listener);
}

// A folder inside and a link to a folder outside swap names without pause, and
// so do a file inside and a link to a file outside, while the path through the
// folder's name, and the file's name, are opened again and again. The outside
// file may never be opened; the inside one must be, now and then.
TEST_F(Containment, NamesSwappedDuringTheOpenNeverLeadOut) {
  using namespace std::chrono_literals;
  const std::string data = At("srv/data");
  stdfs::create_directories(root_ / "srv/data/d");
  stdfs::create_directories(root_ / "srv/outside");
  Write(root_ / "srv/data/d/f", "inside");
  Write(root_ / "srv/data/f", "inside");
  Write(root_ / "srv/outside/f", "canary");
  stdfs::create_directory_symlink("../outside", root_ / "srv/data/d_link");
  stdfs::create_symlink(root_ / "srv/outside/f", root_ / "srv/data/f_link");

  const struct {
    const char* swapped;
    const char* link;
    const char* path;
  } cases[] = {{"d", "d_link", "d/f"}, {"f", "f_link", "f"}};
  for (const auto& c : cases) {
    for (const Beneath beneath : {Beneath::kKernel, Beneath::kWalk}) {
      SCOPED_TRACE(std::string(c.path) + (beneath == Beneath::kKernel ? " openat2" : " walk"));
      int opens = 0;
      int inside = 0;
      int canaries = 0;
      {
        testing::NameSwapper swapper(root_ / "srv/data" / c.swapped, root_ / "srv/data" / c.link);
        for (const auto end = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < end;) {
          ++opens;
          const auto opened = OpenInside(data, data + "/" + c.path, root_, beneath);
          if (opened && opened->file) {
            const std::string content = Content(*opened);
            inside += content == "inside" ? 1 : 0;
            canaries += content == "canary" ? 1 : 0;
          }
        }
        ASSERT_FALSE(swapper.Failed());
        EXPECT_GT(swapper.Swaps(), 100u);
      }
      std::cout << "[ race ] " << c.path << (beneath == Beneath::kKernel ? " openat2: " : " walk: ") << opens
                << " opens, " << inside << " inside, " << canaries << " outside\n";
      EXPECT_EQ(canaries, 0);
      EXPECT_GT(inside, 0);
    }
  }
}

TEST_F(Containment, RelativeTextsResolveAgainstTheBase) {
  const stdfs::path base = root_ / "srv";
  EXPECT_EQ(ResolveInside("data", "data/x", base), root_ / "srv/data/x");
  EXPECT_EQ(ResolveInside("./data/", "alias/sub/y", base), root_ / "srv/data/sub/y");
  EXPECT_EQ(ResolveInside(At("srv/data"), "data/x", base), root_ / "srv/data/x");
  EXPECT_EQ(ResolveInside("data", "../srv/data/x", base), root_ / "srv/data/x");
  EXPECT_FALSE(ResolveInside("data", "database/x", base));
  EXPECT_FALSE(ResolveInside("data", "secret", base));
  // Without a base only absolute texts resolve.
  EXPECT_FALSE(ResolveInside("data", "data/x", stdfs::path()));
  EXPECT_EQ(ResolveInside(At("srv/data"), At("srv/data/x"), stdfs::path()), root_ / "srv/data/x");
}

using lumivo::testing::WorkingDirectoryGuard;

TEST_F(Containment, WorkingDirectoryIsReadAtTheMomentOfUse) {
  WorkingDirectoryGuard guard;
  SetWorkingDirectory(root_ / "srv");
  EXPECT_EQ(WorkingDirectory(), root_ / "srv");
  EXPECT_EQ(ResolveInside("data", "data/sub/y"), root_ / "srv/data/sub/y");

  std::error_code error;
  SetWorkingDirectory(root_ / "nowhere", error);
  EXPECT_TRUE(error);
  EXPECT_EQ(WorkingDirectory(), root_ / "srv");
  EXPECT_THROW(SetWorkingDirectory(root_ / "nowhere"), stdfs::filesystem_error);

  SetWorkingDirectory(root_ / "srv/data");
  EXPECT_EQ(ResolveInside(".", "sub/y"), root_ / "srv/data/sub/y");
  EXPECT_FALSE(ResolveInside(".", "../secret"));
}

TEST_F(Containment, RemovedWorkingDirectoryRefusesRelativeTextsOnly) {
  WorkingDirectoryGuard guard;
  stdfs::create_directory(root_ / "doomed");
  SetWorkingDirectory(root_ / "doomed");
  stdfs::remove(root_ / "doomed");

  std::error_code error;
  EXPECT_TRUE(WorkingDirectory(error).empty());
  EXPECT_TRUE(error);
  EXPECT_FALSE(ResolveInside("data", "data/x"));
  EXPECT_EQ(ResolveInside(At("srv/data"), At("srv/data/x")), root_ / "srv/data/x");
}

}  // namespace
}  // namespace lumivo::fs
