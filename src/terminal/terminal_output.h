#pragma once

#include <string>
#include <string_view>

#include "console/host.h"

namespace krv::host {

using console::Nanos;

// The game's way to the terminal: writes that never block, so a terminal that stops reading
// (XOFF, a frozen remote link, a stopped client) never holds the game up. What a write could
// not hand over waits here; until it has gone out, nothing new is taken: the caller drops
// what it meant to send and, once the terminal reads again, sends the whole picture afresh.
// At most one refused write is ever held, so the memory is bounded by the largest one.
class TerminalOutput {
 public:
  // Writes to `fd`, which must be non-blocking unless `toggleNonBlocking` is set: then the
  // descriptor is shared with others (the shell), and it is made non-blocking only for the
  // length of each write.
  explicit TerminalOutput(int fd, bool toggleNonBlocking = false)
      : fd_(fd), toggle_(toggleNonBlocking) {}

  // Writes `bytes`, or keeps what the terminal did not take yet. False, and nothing taken,
  // while an earlier write still waits.
  bool send(std::string_view bytes);
  // Hands over what waits, as far as the terminal takes it; true when nothing waits any more.
  bool flush();
  // Flushes, waiting up to `timeout` for the terminal to read; true when nothing waits.
  bool drain(Nanos timeout);
  [[nodiscard]] bool stalled() const { return !pending_.empty(); }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  // Writes from the front of `bytes` as much as goes; returns how much went.
  std::size_t writeSome(std::string_view bytes);

  int fd_;
  bool toggle_;
  std::string pending_;
};

}  // namespace krv::host
