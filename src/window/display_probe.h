#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace krv::host {

// Where an X display named as in DISPLAY listens: its local socket (":0", ":0.1", "unix:0")
// or a TCP port on a host ("host:0", 6000 plus the display number).
struct DisplayAddress {
  bool local = true;
  std::string host;  // for TCP only
  int number = 0;
};

// The address of `display`, or nothing for a name this probe does not know (empty, a
// protocol prefix such as "tcp/", DECnet's "host::0", a path): those are left to SDL.
std::optional<DisplayAddress> parseDisplay(std::string_view display);

enum class DisplayAnswer {
  answers,  // it replied to the connection setup, whatever the reply said
  silent,   // it took the connection (or is full) but said nothing within the wait
  absent,   // nothing listens there: the window's own open reports that at once
};

// Asks the display at `address` for a connection, as an X client does, and waits at most
// `wait` in all for the first byte of its reply. A stopped server (SIGSTOP, a frozen
// machine) still has its socket accepting connections, and an X client waits for the reply
// forever; this finds it out in bounded time. The local display's socket is `socketDir`/X<n>,
// then the abstract socket of the same name that Linux servers also listen on.
DisplayAnswer probeDisplay(const DisplayAddress& address, std::chrono::milliseconds wait,
                           const std::string& socketDir = "/tmp/.X11-unix");

}  // namespace krv::host
