#include "terminal/terminal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ostream>
#include <string>

namespace krv::host {
namespace {

// A pipe nobody reads until the test says so, standing for a terminal that stopped reading.
class StalledPipe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_.data(), O_CLOEXEC), 0);
    // Small, so a few frames fill it.
    fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    capacity_ = fcntl(fds_[1], F_GETPIPE_SZ);
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
  }
  void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
  std::string readAll() {
    setNonBlocking(fds_[0]);
    std::string got;
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    while ((n = read(fds_[0], buffer.data(), buffer.size())) > 0) got.append(buffer.data(), n);
    return got;
  }
  static std::string frame(int i) { return std::string(1000, static_cast<char>('a' + i % 26)); }

  std::array<int, 2> fds_{};
  int capacity_ = 0;
};

struct Mode {
  const char* name;
  bool toggle;  // a shared, blocking descriptor made non-blocking for each write only
};

void PrintTo(const Mode& c, std::ostream* os) {
  *os << c.name;
}

class TerminalOutputOnAStalledPipe : public StalledPipe,
                                     public testing::WithParamInterface<Mode> {};

TEST_P(TerminalOutputOnAStalledPipe, NeverBlocksRefusesWhileHeldAndDeliversWhatItTook) {
  if (!GetParam().toggle) setNonBlocking(fds_[1]);
  TerminalOutput out(fds_[1], GetParam().toggle);
  std::string accepted;
  int refused = 0;
  // Far more than the pipe holds: were a write to block, the test would hang here.
  for (int i = 0; i < 40; ++i) {
    if (out.send(frame(i))) {
      accepted += frame(i);
    } else {
      ++refused;
    }
  }
  EXPECT_TRUE(out.stalled());
  EXPECT_GT(refused, 0);
  // At most one write is held beyond what the pipe took.
  EXPECT_LE(static_cast<int>(accepted.size()), capacity_ + 1000);
  if (GetParam().toggle) {
    EXPECT_EQ(fcntl(fds_[1], F_GETFL) & O_NONBLOCK, 0) << "the shared descriptor stays blocking";
  }

  // The reader comes back: the held rest goes out whole, and new writes are taken again.
  std::string got = readAll();
  EXPECT_TRUE(out.flush());
  EXPECT_FALSE(out.stalled());
  EXPECT_TRUE(out.send("after"));
  got += readAll();
  EXPECT_EQ(got, accepted + "after");
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalOutputOnAStalledPipe,
                         testing::Values(Mode{"ownDescriptor", false},
                                         Mode{"sharedDescriptor", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StalledPipe, DrainGivesUpAfterItsTimeout) {
  setNonBlocking(fds_[1]);
  TerminalOutput out(fds_[1]);
  while (!out.stalled()) ASSERT_TRUE(out.send(frame(0)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(out.drain(50'000'000));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(45));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  readAll();
  EXPECT_TRUE(out.drain(50'000'000));
}

}  // namespace
}  // namespace krv::host
