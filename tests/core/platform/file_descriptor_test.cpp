#include "core/platform/fs/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

namespace lumivo::fs {
namespace {

struct Pipe {
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read = FileDescriptor(ends[0]);
      write = FileDescriptor(ends[1]);
    }
  }
  FileDescriptor read;
  FileDescriptor write;
};

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptorReadTest, GathersShortReadsUntilTheSizeOrTheEnd) {
  Pipe pipe;
  ASSERT_TRUE(pipe.read && pipe.write);
  // The pieces may reach the reader one short read at a time.
  std::thread writer([&pipe] {
    for (const char* piece : {"ab", "c", "defg", "hij"}) {
      WriteAll(pipe.write.get(), piece, std::char_traits<char>::length(piece));
    }
    pipe.write.Reset();
  });
  char buffer[6];
  EXPECT_EQ(Read(pipe.read.get(), buffer, sizeof buffer), 6u);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  char rest[16];
  EXPECT_EQ(Read(pipe.read.get(), rest, sizeof rest), 4u);  // the end of the stream
  EXPECT_EQ(std::string(rest, 4), "ghij");
  EXPECT_EQ(Read(pipe.read.get(), rest, sizeof rest), 0u);
  writer.join();

  char byte;
  try {
    Read(pipe.write.get(), &byte, 1);  // closed: -1
    ADD_FAILURE() << "a failed read went unreported";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EBADF);
  }
}

TEST(FileDescriptorCloseTest, ReleasesOnceAndReportsAFailedClose) {
  int reused = -1;
  {
    FileDescriptor file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    const int number = file.get();
    EXPECT_EQ(file.Close(), 0);
    EXPECT_FALSE(file);
    EXPECT_EQ(file.Close(), 0);  // holds none
    // A new descriptor gets the lowest free number: the one just released.
    reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(reused, number);
  }  // the owner's end must not close that number a second time
  EXPECT_TRUE(IsOpen(reused));
  ::close(reused);

  // The error of a close reaches the caller: here a number closed behind the
  // owner's back.
  FileDescriptor stale(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(stale);
  ::close(stale.get());
  EXPECT_EQ(stale.Close(), EBADF);
  EXPECT_FALSE(stale);
}

}  // namespace
}  // namespace lumivo::fs
