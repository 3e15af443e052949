#include "window/display_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>

#include "platform/file_descriptor.h"

namespace krv::host {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<int> displayNumber(std::string_view text) {
  // The screen after the dot does not change where the server listens.
  if (const auto dot = text.find('.'); dot != std::string_view::npos) {
    const std::string_view screen = text.substr(dot + 1);
    int ignored = 0;
    const auto [end, error] =
        std::from_chars(screen.data(), screen.data() + screen.size(), ignored);
    if (screen.empty() || error != std::errc{} || end != screen.data() + screen.size()) {
      return std::nullopt;
    }
    text = text.substr(0, dot);
  }
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number < 0) {
    return std::nullopt;
  }
  return number;
}

// Rounded up, so that a wait never ends before its deadline.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until `deadline`: true when they came (or the socket failed,
// which is an answer too), false when the time ran out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = poll(&entry, 1, remainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return true;
  }
}

// The connection setup an X client opens with: little-endian, protocol 11.0, no
// authorisation. Any reply (success, failure or a request to authenticate) shows the
// server is running.
constexpr std::array<unsigned char, 12> kSetupRequest{'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Reads `size` bytes into `into` (or drops them, where it is null) by `deadline`. Nothing
// when the time ran out; false when the peer hung up or failed first.
std::optional<bool> readWhole(int fd, unsigned char* into, std::size_t size,
                              Clock::time_point deadline) {
  std::array<unsigned char, 4096> dropped{};
  std::size_t have = 0;
  while (have < size) {
    if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
    unsigned char* to = into != nullptr ? into + have : dropped.data();
    const std::size_t want = into != nullptr ? size - have : std::min(size - have, dropped.size());
    const ssize_t n = recv(fd, to, want, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

DisplayAnswer askForSetup(int fd, Clock::time_point deadline) {
  const ssize_t sent = send(fd, kSetupRequest.data(), kSetupRequest.size(), MSG_NOSIGNAL);
  if (sent < 0 && errno != EAGAIN) return DisplayAnswer::answers;  // it hung up: not a hang
  // The reply's head: its status (refused, accepted, or authenticate), the protocol's
  // version for the first two, and the length of the rest in units of four bytes. Xlib
  // reads all of it before it returns, and waits for ever for what does not come.
  std::array<unsigned char, 8> head{};
  const auto gotHead = readWhole(fd, head.data(), head.size(), deadline);
  if (!gotHead) return DisplayAnswer::silent;
  if (!*gotHead) return DisplayAnswer::answers;  // it hung up: Xlib finds that out at once
  constexpr int kRefused = 0, kAccepted = 1, kAuthenticate = 2;
  constexpr int kMajorVersion = 11;
  const int status = head[0];
  if (status != kRefused && status != kAccepted && status != kAuthenticate) {
    return DisplayAnswer::notX;
  }
  if (status != kAuthenticate && (head[2] | (head[3] << 8)) != kMajorVersion) {
    return DisplayAnswer::notX;
  }
  const std::size_t rest = static_cast<std::size_t>(head[6] | (head[7] << 8)) * 4;
  const auto gotRest = readWhole(fd, nullptr, rest, deadline);
  if (!gotRest) return DisplayAnswer::silent;
  return DisplayAnswer::answers;
}

// Connects a non-blocking stream socket; nothing when the connection was refused.
std::optional<DisplayAnswer> connectAndAsk(int fd, const sockaddr* address, socklen_t size,
                                           Clock::time_point deadline) {
  if (connect(fd, address, size) != 0) {
    if (address->sa_family == AF_UNIX && errno == EAGAIN) {
      // A listening socket whose queue is full: its server is not taking connections.
      return DisplayAnswer::silent;
    }
    if (errno != EINPROGRESS) return std::nullopt;
    if (!waitFor(fd, POLLOUT, deadline)) return DisplayAnswer::silent;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      return std::nullopt;
    }
  }
  return askForSetup(fd, deadline);
}

std::optional<DisplayAnswer> probeUnix(const std::string& name, bool abstract,
                                       Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (name.size() + offset >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                           (abstract ? 0 : 1));
  const FileDescriptor socket_(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_.valid()) return std::nullopt;
  return connectAndAsk(socket_.get(), reinterpret_cast<const sockaddr*>(&address), size, deadline);
}

DisplayAnswer probeTcp(const DisplayAddress& display, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(6000 + display.number);
  if (getaddrinfo(display.host.c_str(), port.c_str(), &hints, &found) != 0) {
    return DisplayAnswer::absent;
  }
  DisplayAnswer answer = DisplayAnswer::absent;
  for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
    const FileDescriptor socket_(
        socket(each->ai_family, each->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_.valid()) continue;
    if (auto asked = connectAndAsk(socket_.get(), each->ai_addr, each->ai_addrlen, deadline)) {
      answer = *asked;
      break;
    }
  }
  freeaddrinfo(found);
  return answer;
}

}  // namespace

std::optional<DisplayAddress> parseDisplay(std::string_view display) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (colon > 0 && display[colon - 1] == ':') return std::nullopt;  // DECnet's "host::n"
  const auto number = displayNumber(display.substr(colon + 1));
  if (!number) return std::nullopt;
  const std::string_view host = display.substr(0, colon);
  if (host.empty() || host == "unix") return DisplayAddress{true, "", *number};
  if (host.find('/') != std::string_view::npos) return std::nullopt;
  return DisplayAddress{false, std::string(host), *number};
}

DisplayAnswer probeDisplay(const DisplayAddress& address, std::chrono::milliseconds wait,
                           const std::string& socketDir) {
  const auto deadline = Clock::now() + wait;
  if (!address.local) return probeTcp(address, deadline);
  const std::string name = socketDir + "/X" + std::to_string(address.number);
  for (const bool abstract : {false, true}) {
    if (auto answer = probeUnix(name, abstract, deadline)) return *answer;
  }
  return DisplayAnswer::absent;
}

}  // namespace krv::host
