/*
 * Pushes bytes to a descriptor until it would block, and carries the unsent tail over to the next
 * call. send, flush and drain all go through writeSome, and send flushes first, so an escape
 * sequence cut in the middle is finished before newer bytes follow. drain repeats flush, polling
 * in between, until nothing waits or its deadline passes.
 */
#include "terminal/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clocks.h"

namespace krv::host {

std::size_t TerminalOutput::writeSome(std::string_view bytes) {
  int flags = 0;
  if (toggle_) {
    flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      // A terminal that has gone away takes nothing more: the rest is thrown away, never
      // held, or the game would wait for it for ever.
      done = bytes.size();
    }
  }
  if (toggle_ && flags >= 0) fcntl(fd_, F_SETFL, flags);
  return done;
}

bool TerminalOutput::send(std::string_view bytes) {
  if (!flush()) return false;
  const std::size_t done = writeSome(bytes);
  if (done < bytes.size()) pending_.assign(bytes.substr(done));
  return true;
}

bool TerminalOutput::flush() {
  if (pending_.empty()) return true;
  pending_.erase(0, writeSome(pending_));
  return pending_.empty();
}

bool TerminalOutput::drain(Nanos timeout) {
  const Nanos end = monotonicNow() + timeout;
  while (!flush()) {
    const Nanos left = end - monotonicNow();
    if (left <= 0) return false;
    pollfd out{fd_, POLLOUT, 0};
    // Rounded up to whole milliseconds: 1 ns left gives 1 ms, where 0 would make poll return at
    // once and the loop spin.
    const int ms = static_cast<int>((left + 999'999) / 1'000'000);
    if (::poll(&out, 1, ms) < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace krv::host
