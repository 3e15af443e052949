// `make play-web PORT=N`: the page served on the port asked for, and a port that is taken
// said in one line rather than with a traceback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/harness/background.h"
#include "support/harness/tmux.h"

namespace krv::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kServeWeb = KRV_SOURCE_DIR "/scripts/serve-web";

// A socket listening on a port of 127.0.0.1 that the system chose.
class Listener {
 public:
  // Binds with port 0, which the zeroed address holds, so the kernel picks a free port;
  // getsockname then reads the chosen number back into the same address. If any step fails, port_
  // stays 0, which is why the tests check it before going on.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ServeWeb, APortThatIsTakenIsSaidInOneLine) {
  // Must outlive the run below: the port counts as taken only while this socket is open.
  const Listener taken;
  ASSERT_GT(taken.port(), 0);
  const std::string port = std::to_string(taken.port());
  const RunResult served = run({kServeWeb, port, "."});
  EXPECT_EQ(served.status, 1);
  EXPECT_EQ(served.out, "");
  EXPECT_EQ(served.err, "play-web: cannot serve on port " + port +
                            " (Address already in use); choose another: make play-web PORT=" +
                            std::to_string(taken.port() + 1) + "\n");
}

TEST(ServeWeb, AWordThatIsNoPortIsSaidInOneLine) {
  // A number with a letter after it, the values just outside 1 to 65535 on either side, and an
  // empty argument.
  for (const char* word : {"80a", "0", "65536", ""}) {
    const RunResult served = run({kServeWeb, word, "."});
    EXPECT_EQ(served.status, 1) << word;
    EXPECT_EQ(served.err,
              std::string("play-web: '") + word + "' is not a port number (1 to 65535)\n");
  }
}

TEST(ServeWeb, ServesTheDirectoryOnThePortAskedFor) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("krv_serve_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "index.html") << "<p>krv</p>\n";
  int port = 0;
  {
    const Listener free;  // a port the system just gave out, free again once closed
    port = free.port();
  }
  ASSERT_GT(port, 0);
  Background server({kServeWeb, std::to_string(port), dir.string()}, (dir / "err").string());
  ASSERT_TRUE(server.started());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  RunResult fetched;
  const auto end = Clock::now() + 10s;
  // The server needs a moment before it listens, and until then urlopen raises and Python exits
  // with a nonzero status. Retrying stops at the first success, after ten seconds, or once the
  // server has exited and no attempt could succeed.
  do {
    std::this_thread::sleep_for(100ms);
    // The URL goes in as an argument, so it needs no quoting inside the script; write, unlike
    // print, adds no newline, so the output can be compared exactly.
    fetched = run({"python3", "-c",
                   "import sys, urllib.request; "
                   "sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())",
                   url});
  } while (fetched.status != 0 && Clock::now() < end && server.running());
  // EXPECT rather than ASSERT, so that a failed fetch still reaches the removal of the directory.
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "<p>krv</p>\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace krv::e2e
