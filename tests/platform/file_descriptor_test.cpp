#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace krv::host {
namespace {

bool isOpen(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

int openNull() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(FileDescriptor, ClosesWhatItHoldsOnceWhereverItWent) {
  const int first = openNull();
  const int second = openNull();
  {
    FileDescriptor a(first);
    FileDescriptor b(std::move(a));
    // A moved owner holds nothing.
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(b.get(), first);
    FileDescriptor c(second);
    // Taking over another's closes the one held before.
    c = std::move(b);
    EXPECT_FALSE(isOpen(second));
    EXPECT_TRUE(isOpen(first));
    EXPECT_EQ(c.get(), first);
  }
  EXPECT_FALSE(isOpen(first));
}

TEST(FileDescriptor, ReleasedIsTheCallersToClose) {
  int fd = -1;
  {
    FileDescriptor owner(openNull());
    fd = owner.release();
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_TRUE(isOpen(fd));
  ::close(fd);
}

TEST(FileDescriptor, ACloseThatFailsSaysSo) {
  FileDescriptor owner(openNull());
  EXPECT_TRUE(FileDescriptor(openNull()).close());
  // Closed behind the owner's back: the system refuses the owner's close.
  ::close(owner.get());
  errno = 0;
  EXPECT_FALSE(owner.close());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(owner.valid());
}

TEST(OpenPipe, CarriesBytesFromTheWriteEndToTheRead) {
  auto pipe = openPipe(O_NONBLOCK | O_CLOEXEC);
  ASSERT_TRUE(pipe.ok()) << pipe.why();
  const char sent = 'k';
  ASSERT_EQ(::write(pipe->write.get(), &sent, 1), 1);
  char got = 0;
  ASSERT_EQ(::read(pipe->read.get(), &got, 1), 1);
  EXPECT_EQ(got, sent);
  // Both ends take the flags: an empty pipe does not hold the reader.
  EXPECT_EQ(::read(pipe->read.get(), &got, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_NE(fcntl(pipe->write.get(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace krv::host
