/*
 * Checks the parsing of X display names and the probing of the servers they lead to. The parsing
 * test is a plain table of names and expected addresses. The probing tests need real sockets:
 * FakeServer listens and accepts on its own thread while the test's thread calls probeDisplay, and
 * the two share only an atomic count of setups and an atomic stop flag. Local sockets live in a
 * directory of this process, which the fixture makes before each test and removes after it, and
 * whose path goes to the probe as its last argument.
 */
#include "window/display_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace krv::host {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An empty address means the name must be turned down, not that it parses to a default one.
struct ParseCase {
  const char* display;
  std::optional<DisplayAddress> address;
};

// A screen suffix must be a number and is then dropped: ":12.3" gives display 12, while ":1." and
// ":1.a" give nothing. The prefix "unix" counts as local and leaves the host empty, just as no
// prefix does.
TEST(ParseDisplay, KnowsLocalAndTcpNamesAndLeavesTheRest) {
  const ParseCase cases[] = {
      {":0", DisplayAddress{true, "", 0}},
      {":12.3", DisplayAddress{true, "", 12}},
      {"unix:7", DisplayAddress{true, "", 7}},
      {"unix:7.0", DisplayAddress{true, "", 7}},
      {"localhost:10.0", DisplayAddress{false, "localhost", 10}},
      {"192.168.1.5:2", DisplayAddress{false, "192.168.1.5", 2}},
      {"", std::nullopt},
      {"0", std::nullopt},
      {":", std::nullopt},
      {":x", std::nullopt},
      {":1.", std::nullopt},
      {":1.a", std::nullopt},
      {":-1", std::nullopt},
      {"host::0", std::nullopt},
      {"tcp/host:0", std::nullopt},
      {"/private/tmp/launch-x/org.x:0", std::nullopt},
  };
  for (const auto& each : cases) {
    const auto got = parseDisplay(each.display);
    // This has to be fatal: if one side were empty and the other not, the comparisons below would
    // read a value that isn't there.
    ASSERT_EQ(got.has_value(), each.address.has_value()) << each.display;
    if (!got) continue;
    EXPECT_EQ(got->local, each.address->local) << each.display;
    EXPECT_EQ(got->host, each.address->host) << each.display;
    EXPECT_EQ(got->number, each.address->number) << each.display;
  }
}

// A listening socket made by the test, at a path, an abstract name or a loopback port, that
// either answers each connection setup or takes the connection and stays silent.
class FakeServer {
 public:
  // An abstract name is Linux's kind of Unix socket address that begins with a zero byte and
  // leaves no file on disk.
  enum class Kind { path, abstract, tcp };

  // When this returns, the socket is already listening, so a client may connect at once: the
  // kernel queues the connection until the thread accepts it.
  FakeServer(Kind kind, bool answers, const std::string& name) : answers_(answers) {
    if (kind == Kind::tcp) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      // The port search starts between 10000 and 29999, depending on the process id, so that test
      // processes running side by side seldom try the same ports. Port 12345, for example, makes
      // display 6345, since X display n is reached at TCP port 6000 + n.
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // A free port above 6000 gives the display number that reaches it.
      for (int port = 10000 + static_cast<int>(getpid() % 20000);; ++port) {
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
          number_ = port - 6000;
          break;
        }
        // The loop has no condition of its own, so this is what ends it when no port can be bound.
        if (port > 65000) {
          ADD_FAILURE() << "no free port";
          break;
        }
      }
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The address is zeroed, so starting the copy at byte 1 leaves the leading zero that marks
      // an abstract name.
      const std::size_t offset = kind == Kind::abstract ? 1 : 0;
      std::memcpy(address.sun_path + offset, name.data(), name.size());
      // The length of an abstract address is part of its name, so it must stop at the last
      // character; trailing zeros would make a different name. For a name of 20 characters both
      // kinds come to 21 bytes after the offset of sun_path: a leading zero and the name, or the
      // name and its closing zero.
      const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               name.size() + (offset == 0 ? 1 : 0));
      EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), size), 0)
          << std::strerror(errno);
    }
    EXPECT_EQ(listen(fd_, 4), 0);
    // Started last, because serve() uses fd_ and answers_ from its first moment.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread holds a pointer to this object, so it can't be copied.
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  // The order matters. The flag frees a thread that is holding a silent client, and the shutdown
  // wakes one blocked in accept. Closing waits for the join, so that the descriptor's number can't
  // be reused while the thread may still pass it to accept. A path socket's file stays behind for
  // the fixture to remove.
  ~FakeServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

  [[nodiscard]] int number() const { return number_; }
  [[nodiscard]] int setupsSeen() const { return setups_; }

 private:
  void serve() {
    while (!stop_) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::array<unsigned char, 12> request{};
      // An X11 setup request starts with 12 fixed bytes: 'l' declares little-endian order, and
      // byte 2 is then the low byte of the major protocol version, 11. A client that sends
      // anything else, or hangs up early, is closed without being counted.
      if (recv(client, request.data(), request.size(), MSG_WAITALL) == 12 && request[0] == 'l' &&
          request[2] == 11) {
        // Counted before the reply goes out, so a test that has received the answer is sure to see
        // the count.
        ++setups_;
        if (answers_) {
          // A refusal: status 0, a reason of length 0, protocol 11.0.
          const std::array<unsigned char, 8> refusal{0, 0, 11, 0, 0, 0, 0, 0};
          (void)send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL);
        } else {
          // Taken and never answered, as by a stopped server; held until the test ends.
          while (!stop_) std::this_thread::sleep_for(10ms);
        }
      }
      close(client);
    }
  }

  bool answers_;
  int fd_ = -1;
  int number_ = 0;
  std::atomic<int> setups_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ProbeDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("krv_display_probe_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  [[nodiscard]] std::string socketName(int number) const {
    return (dir_ / ("X" + std::to_string(number))).string();
  }

  std::filesystem::path dir_;
};

// Here `name` only labels failures; the socket's name comes from the display number.
struct ProbeCase {
  const char* name;
  FakeServer::Kind kind;
  bool answers;
  DisplayAnswer expected;
};

TEST_F(ProbeDisplay, TellsAnAnsweringServerFromASilentOne) {
  const ProbeCase cases[] = {
      {"path, answers", FakeServer::Kind::path, true, DisplayAnswer::answers},
      {"path, silent", FakeServer::Kind::path, false, DisplayAnswer::silent},
      {"abstract, answers", FakeServer::Kind::abstract, true, DisplayAnswer::answers},
      {"abstract, silent", FakeServer::Kind::abstract, false, DisplayAnswer::silent},
      {"tcp, answers", FakeServer::Kind::tcp, true, DisplayAnswer::answers},
      {"tcp, silent", FakeServer::Kind::tcp, false, DisplayAnswer::silent},
  };
  int number = 3;
  for (const auto& each : cases) {
    // Each case takes a fresh number, from 4 up. A path socket's file outlives its server, so
    // binding the same name again would fail, and an abstract case could meet the file of an
    // earlier one.
    ++number;
    const FakeServer server(each.kind, each.answers, socketName(number));
    const DisplayAddress address = each.kind == FakeServer::Kind::tcp
                                       ? DisplayAddress{false, "127.0.0.1", server.number()}
                                       : DisplayAddress{true, "", number};
    const auto start = Clock::now();
    EXPECT_EQ(probeDisplay(address, 300ms, dir_.string()), each.expected) << each.name;
    const auto took = Clock::now() - start;
    EXPECT_EQ(server.setupsSeen(), 1) << each.name << ": the setup request reached the server";
    // The time taken shows how the result was reached: silence may be reported only after the full
    // 300 ms, while an answer must come back before they are up.
    if (each.expected == DisplayAnswer::silent) {
      EXPECT_GE(took, 300ms) << each.name;
      EXPECT_LT(took, 2s) << each.name << ": the wait is bounded";
    } else {
      EXPECT_LT(took, 300ms) << each.name << ": an answer ends the wait";
    }
  }
}

// Three ways to be absent: a socket file with no listener, no file at all (display 2), and a
// closed TCP port.
TEST_F(ProbeDisplay, FindsNothingWhereNothingListens) {
  // A socket file left behind by a server that is gone refuses connections.
  const std::string stale = socketName(1);
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, stale.data(), stale.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket doesn't unlink its file, which is what leaves the stale one.
    close(fd);
  }
  EXPECT_EQ(probeDisplay({true, "", 1}, 300ms, dir_.string()), DisplayAnswer::absent);
  EXPECT_EQ(probeDisplay({true, "", 2}, 300ms, dir_.string()), DisplayAnswer::absent);
  // A loopback port nobody holds: the one a server held a moment ago.
  int freed = 0;
  {
    // The server lives only in this block; its destructor has closed the port by the time the
    // probe runs.
    const FakeServer server(FakeServer::Kind::tcp, true, "");
    freed = server.number();
  }
  EXPECT_EQ(probeDisplay({false, "127.0.0.1", freed}, 300ms, dir_.string()), DisplayAnswer::absent);
}

}  // namespace
}  // namespace krv::host
